// A user's choice about the first record, against the sniffer's verdict.

#include "ruvel/table.hpp"

namespace ruvel {

bool resolve(HeaderMode mode, bool detected) {
    switch (mode) {
        case HeaderMode::always: return true;
        case HeaderMode::never: return false;
        case HeaderMode::automatic: break;
    }
    return detected;
}

}  // namespace ruvel
