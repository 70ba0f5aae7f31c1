/*
 * Sets and reads one flag under a lock, so threads may share it.
 */
#include "ruvel/byte_buffer.hpp"

namespace ruvel {

void CancellationToken::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool CancellationToken::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

}  // namespace ruvel
