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
// family may hold up to four.
//
// The sizes are those of the 64-bit build of the engine's release that the
// install script installs (Debian 12's), and the 32-bit build is counted with
// them too. There nodes, pointers and blocks are smaller (a text of classes
// was measured to hold some four fifths of what the 64-bit build holds, its
// program included), but a run's array of characters is as large, so that a
// text of long runs holds nearly as much: the count is no more generous there.
//
// A node is 40 bytes, and takes a place in its parent's array of items and in
// the copy of the top concatenation the engine makes after a leading literal.
// A node that holds more than one item keeps them in an array of its own: the
// places are counted with the items, the array's block adds its overhead.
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
// Where neighbouring alternatives begin alike, the engine takes what they
// share out of them once, as a node of its own in a concatenation with the
// alternation of what follows, and so on down the items they share: the
// items an alternative may share with the one before it are its first ones,
// each at most once. A shared run is a new run, with its own array, while
// each alternative keeps its array at full size; a shared class, anchor or
// repetition is the same node, referred to twice. Each such item of an
// alternative after the first thus counts a concatenation that holds it, a
// run a copy of itself, and each alternative an alternation of what
// follows. A character written as an escape without case joins the runs
// beside it and so may be shared with them.
constexpr std::size_t kSharedItem = kNodeWithItems;
constexpr std::size_t kSharedAlternatives = kNodeWithItems;
// The engine keeps the text as written, and the literal it begins with.
constexpr std::size_t kCopiesPerByte = 2;
// What every pattern holds whatever its text: the engine's object (216 bytes
// on 64 bits) with its strings and its program's and automaton's own objects
// beside the memory given to them, our object that holds the engine's, and
// the top of the tree. Short patterns, whose automaton fills their memory,
// were measured to hold up to some 2.1 KB beside it.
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
    // How deep in groups the walk is, and the least depth at which it is in
    // an alternative after the first, whose items may be shared: the items of
    // the groups within it too.
    std::size_t depth = 0;
    constexpr std::size_t kNotShared = std::string_view::npos;
    std::size_t sharedFrom = kNotShared;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char byte = text[at];
        // What the item takes besides when it may be shared.
        const std::size_t shared = sharedFrom != kNotShared ? kSharedItem : 0;
        if (IsLetterOrDigit(byte)) {
            // A letter a repetition follows is an item of its own.
            const bool repeated = at + 1 < text.size() && IsRepetition(text[at + 1]);
            if (HasThreeCases(byte))
                held += Class(3) + shared;
            else if (repeated)
                held += kNode + shared;
            else if (inRun)
                held += (shared ? 2 : 1) * kRunPerLetter;
            else
                held += kRun + (shared ? shared + kRun : 0);
            inRun = !HasThreeCases(byte) && !repeated;
            continue;
        }
        inRun = false;
        switch (byte) {
        case '\\':
            // A character, or a position; read to the end of its hexadecimal
            // digits.
            held += Class(kLargestCaseFamily) + (shared ? shared + kRun : 0);
            at = at + 1 < text.size() && text[at + 1] == 'x' ? through('}', at) : at + 1;
            break;
        case '[': {
            const std::size_t end = through(']', at);
            held += Class(kRangesPerBracketByte * (end > at ? end - at - 1 : 0)) + shared;
            at = end;
            break;
        }
        case '(':
            held += 2 * kNodeWithItems + shared;
            at = through(':', at);
            ++depth;
            break;
        case ')':
            // The end of a group holds nothing of its own; the alternatives
            // of the group end with it.
            if (depth > 0) --depth;
            if (sharedFrom != kNotShared && sharedFrom > depth) sharedFrom = kNotShared;
            break;
        case '|':
            held += 2 * kNodeWithItems + kSharedAlternatives;
            if (sharedFrom == kNotShared || sharedFrom > depth) sharedFrom = depth;
            break;
        case '{':
            held += kNode + shared;
            at = through('}', at);
            break;
        case '^':
        case '*':
        case '+':
        case '?':
            held += kNode + shared;
            break;
        default:
            break;
        }
    }
    return held;
}

}  // namespace Rsm
