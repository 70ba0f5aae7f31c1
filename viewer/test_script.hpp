#pragma once
// The viewer's test mode: `ruvel-viewer --step STEP ... FILE` opens FILE in one window, runs each
// step in turn on the main loop (waiting steps poll until their condition holds, at most
// stepTimeout), lets a frame be drawn after each (and the table's keyboard focus reach the cell
// the step moved to), prints what `state`, `describe` and `copy` ask
// for on standard output, and closes the window after the last step.
//
// Steps: wait-indexed, wait-rows N, cancel, goto N, first-row, last-row, select N, state,
// describe, screenshot PNG, copy, copy-action (what Ctrl+C does), clipboard (what it holds),
// wait-file PATH, sleep MS, dark, size WxH (the window's size when first shown, wherever the step
// stands), and those the window's features add (see ViewerWindow::runStep).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ruvel {

class ViewerWindow;

namespace TestScript {

inline constexpr std::chrono::seconds stepTimeout{120};

void start(std::shared_ptr<ViewerWindow> window, std::vector<std::string> steps);
// 0 when every step ran, 1 when one failed or timed out.
int status();

}  // namespace TestScript
}  // namespace ruvel
