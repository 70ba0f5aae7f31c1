// The preview controller: what it shows, and how it answers, for files it can and cannot open.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "preview_view_controller.hpp"
#include "ruvel/quicklook/extension.hpp"
#include "virtual_display.hpp"
#include "scratch_folder.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;
using quicklook::ExtensionError;
using testing::pumpUntil;

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new testing::GtkDisplayEnvironment);

class ControllerTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& content) { return scratch_.write(name, content); }

    struct Answers {
        int count = 0;
        // Starts true and can only turn false, so a single answer on another thread is remembered
        // whatever follows.
        bool onMainThread = true;
        std::optional<ExtensionError> error;
    };

    // Prepares on a worker thread, as the host does, and runs the main context until answered.
    Answers prepare(PreviewViewController& controller, const fs::path& file) {
        Answers answers;
        const auto mainThread = std::this_thread::get_id();
        std::thread worker([&] {
            controller.preparePreviewOfFile(file, [&](std::optional<ExtensionError> error) {
                ++answers.count;
                answers.onMainThread = answers.onMainThread && std::this_thread::get_id() == mainThread;
                answers.error = std::move(error);
            });
        });
        // Nothing runs the main context before the worker has finished, so a count of 0 here
        // proves that the answer was queued and not given directly. It also means the answers are
        // read only after the worker has ended.
        worker.join();
        EXPECT_EQ(answers.count, 0) << "answered before the main queue ran";
        EXPECT_TRUE(pumpUntil([&] { return answers.count > 0; }));
        // Gives a second, unwanted answer the chance to arrive, so that the callers' checks for a
        // count of 1 mean something.
        for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
        return answers;
    }

    ruvel::test::ScratchFolder scratch_{"controller-test"};
    const fs::path& folder_ = scratch_.path();
};

TEST_F(ControllerTest, IsThePrincipalClassAndPrefers800By560) {
    std::unique_ptr<quicklook::Extension> instance = quicklook::makeInstance("RuvelPreviewViewController");
    auto* controller = dynamic_cast<PreviewViewController*>(instance.get());
    ASSERT_NE(controller, nullptr);
    // loadView sets the preferred size, so the view is requested before the size is compared.
    EXPECT_EQ(controller->view(), controller->previewView->widget());
    EXPECT_EQ(controller->preferredContentSize, (quicklook::Size{800, 560}));
}

TEST_F(ControllerTest, ShowsTheSnapshotAndAnswersOnceOnTheMainThread) {
    std::string text = "id;name\n";
    // With 600 records after the header, the row limit cuts the table at 500 while the count still
    // reaches 600.
    for (int i = 1; i <= 600; ++i) text += std::to_string(i) + ";n" + std::to_string(i) + "\n";
    PreviewViewController controller;
    const Answers answers = prepare(controller, write("rows.csv", text));
    EXPECT_EQ(answers.count, 1);
    EXPECT_TRUE(answers.onMainThread);
    EXPECT_FALSE(answers.error);
    ASSERT_TRUE(controller.previewView->snapshot);
    EXPECT_EQ(controller.previewView->numberOfRows(), 500);
    EXPECT_STREQ(gtk_label_get_text(controller.previewView->footer), "Showing 500 of 600 rows");
    // The row-number column and the two data columns make three.
    EXPECT_EQ(g_list_model_get_n_items(gtk_column_view_get_columns(controller.previewView->tableView)), 3U);
}

TEST_F(ControllerTest, PassesOpeningErrorsOnAndLeavesTheViewEmpty) {
    // The first text is given its length of 6 because it contains zero bytes, at which a plain
    // literal would end. A null description means that only the presence of a message is checked.
    const std::pair<fs::path, const char*> cases[] = {
        {write("binary.csv", std::string("ab\0cd\0", 6)), "This file doesn\u2019t look like text."},
        {folder_ / "missing.csv", nullptr},
        {folder_, nullptr},
    };
    for (const auto& [file, description] : cases) {
        PreviewViewController controller;
        const Answers answers = prepare(controller, file);
        EXPECT_EQ(answers.count, 1) << file;
        EXPECT_TRUE(answers.onMainThread);
        ASSERT_TRUE(answers.error) << file;
        EXPECT_FALSE(answers.error->description.empty());
        if (description != nullptr) {
            EXPECT_EQ(answers.error->description, description);
        }
        EXPECT_FALSE(controller.previewView->snapshot) << file;
        // No columns at all, not even the one for row numbers, because these are added by show,
        // which an error never reaches.
        EXPECT_EQ(g_list_model_get_n_items(gtk_column_view_get_columns(controller.previewView->tableView)), 0U);
    }
}

}  // namespace
}  // namespace ruvel
