/*
 * Gives each FileReadResult a short text for messages; any value outside the enumerators reads as
 * unknown.
 */
#include "platform/ProgramFiles.h"

namespace ovra {

const char* ToString(FileReadResult result) {
    switch (result) {
        case FileReadResult::Ok: return "read";
        case FileReadResult::NotFound: return "not found";
        case FileReadResult::TooLarge: return "too large";
        case FileReadResult::Unreadable: return "unreadable";
    }
    return "unknown";
}

}  // namespace ovra
