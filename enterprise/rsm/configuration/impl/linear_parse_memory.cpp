#include "enterprise/rsm/configuration/impl/linear_parse_memory.h"

#include "enterprise/rsm/configuration/impl/allocated_size.h"

namespace Rsm {
namespace {

// The engine parses the text into a tree with a node for each item that
// starts one: a run of letters and digits, a class, an anchor, a repetition,
// and for a group or an alternative the concatenation and the alternation
// that hold its items. Case-insensitive, a letter with two cases joins the run
// beside it, but one with more (k and s: the Kelvin sign, the long s) is a
// class of its three, and so is a character written as an escape, whose case
// family may hold up to four. The sizes are those of the 64-bit build, the
// larger. A node is 40 bytes, and takes a place in its parent's array of items
// and in the copy of the top concatenation the engine makes after a leading
// literal; a node that holds items has an array of them.
constexpr std::size_t kNode = AllocatedSize(40) + 2 * 8;
constexpr std::size_t kNodeWithItems = kNode + AllocatedSize(0);
// A class keeps its ranges in one block after a header. In brackets each
// byte of the text adds at most four ranges: a letter its case family of up
// to three, a range the case families of the characters it spans, which lie
// apart in at most 3.3 ranges for each byte that writes the range
// (`u-\x{1b7}` spans 30 in 9 bytes), and a negation one more.
constexpr std::size_t kClassHeader = 24;
constexpr std::size_t kRange = 8;
constexpr std::size_t kRangesPerBracketByte = 4;
constexpr std::size_t kLargestCaseFamily = 4;
constexpr std::size_t Class(std::size_t ranges) { return kNode + AllocatedSize(kClassHeader + ranges * kRange); }
// A run keeps its letters in an array of 4-byte characters that starts at
// eight and doubles when full, so that past eight letters it takes at most
// eight bytes for each letter past the first.
constexpr std::size_t kRun = kNode + AllocatedSize(8 * 4);
constexpr std::size_t kRunPerLetter = 2 * 4;
// The engine keeps the text as written, and the literal it begins with.
constexpr std::size_t kCopiesPerByte = 2;
// The engine's own objects and ours, and the top of the tree: up to some
// 2.1 KB measured for short patterns, whose automaton fills their memory.
constexpr std::size_t kPerPattern = 2560;

bool IsLetterOrDigit(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

bool HasThreeCases(char byte) { return byte == 'k' || byte == 'K' || byte == 's' || byte == 'S'; }

bool IsRepetition(char byte) { return byte == '*' || byte == '+' || byte == '?' || byte == '{'; }

}  // namespace

std::size_t HeldBesideLinearMemory(std::string_view text) {
    std::size_t held = kPerPattern + kCopiesPerByte * text.size();
    // Where the item at `from` ends, at `close`, which the translation always
    // writes; the text's last byte if it did not, so that the walk only moves
    // on.
    const auto through = [&](char close, std::size_t from) {
        const std::size_t end = text.find(close, from);
        return end == std::string_view::npos ? text.size() - 1 : end;
    };
    // Whether the byte before was a letter or digit of a run.
    bool inRun = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char byte = text[at];
        if (IsLetterOrDigit(byte)) {
            // A letter a repetition follows is an item of its own.
            const bool repeated = at + 1 < text.size() && IsRepetition(text[at + 1]);
            if (HasThreeCases(byte))
                held += Class(3);
            else if (repeated)
                held += kNode;
            else
                held += inRun ? kRunPerLetter : kRun;
            inRun = !HasThreeCases(byte) && !repeated;
            continue;
        }
        inRun = false;
        switch (byte) {
        case '\\':
            // A character, or a position; read to the end of its hexadecimal
            // digits.
            held += Class(kLargestCaseFamily);
            at = at + 1 < text.size() && text[at + 1] == 'x' ? through('}', at) : at + 1;
            break;
        case '[': {
            const std::size_t end = through(']', at);
            held += Class(kRangesPerBracketByte * (end > at ? end - at - 1 : 0));
            at = end;
            break;
        }
        case '(':
            held += 2 * kNodeWithItems;
            at = through(':', at);
            break;
        case '|':
            held += 2 * kNodeWithItems;
            break;
        case '{':
            held += kNode;
            at = through('}', at);
            break;
        case '^':
        case '*':
        case '+':
        case '?':
            held += kNode;
            break;
        default:
            // The end of a group holds nothing of its own.
            break;
        }
    }
    return held;
}

}  // namespace Rsm
