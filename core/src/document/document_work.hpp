#pragma once
// What the document's pieces share: running a piece of work so that a change of the file turns
// its answer or its failure into FileChangedError, and the host's progress told per phase.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ruvel/document.hpp"

namespace ruvel {

template <class Body>
auto Document::guarded(Body&& body, bool afterwards) const -> decltype(body()) {
    const auto check = [this, afterwards] {
        if (afterwards ? changed() : readFailed()) throw FileChangedError();
    };
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            check();
        } else {
            auto answer = body();
            check();
            return answer;
        }
    } catch (const FileChangedError&) {
        throw;
    } catch (...) {
        checkUnchanged();
        throw;
    }
}

namespace detail {

// `work`'s progress as a plain fraction callback for one phase; empty when the host wants none.
inline std::function<void(double)> phaseProgress(const LongWork& work, std::string_view phase) {
    if (!work.progress) return {};
    return [&work, phase](double fraction) { work.progress(WorkProgress{phase, fraction, std::nullopt}); };
}

// Whether bytes[0, length) are valid UTF-8 throughout, the text shared out in pieces of
// `pieceBytes` between the calling thread and those `lender` lends when it is longer than one.
bool isValidUTF8Shared(const std::uint8_t* bytes, std::size_t length, const ThreadLender& lender,
                       std::size_t pieceBytes = std::size_t{8} << 20);

}  // namespace detail
}  // namespace ruvel
