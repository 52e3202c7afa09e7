/*
 * Splits UTF-8 XML text into tokens for the element parser. Next runs Scan until a state handler
 * produces a token; handlers that only skip input or change state_ return false, and the loop
 * scans again. Bytes stay buffered from mark_, the start of the current scan. CountPosition turns
 * the bytes scanned since then into line and column before each scan, and Fill may then drop
 * everything before mark_. In content, space_ folds each whitespace run into one pending space,
 * placed before the next text or sent alone before a start tag or CDATA; runs after a start tag or
 * before an end tag are dropped, unless preserve_ passes runs through unchanged.
 */
#include "core/xml/xml_tokenizer.h"

#include <algorithm>
#include <cstring>

#include "core/include/file/file.h"

namespace {

// The first read takes exactly the four bytes of a binary signature, so that a
// binary document continues at its fifth byte for the binary reader.
constexpr std::uint32_t kFirstReadSize = 4;
constexpr std::uint32_t kReadSize = 32768;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

bool IsWhitespace(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Only ASCII letters, '_' and ':' start a name, so a tag name beginning with a byte of 0x80 or
// above is rejected.
bool IsNameStart(int c) { return IsLetter(c) || c == '_' || c == ':'; }
bool IsNameChar(int c) { return IsNameStart(c) || IsDigit(c) || c == '.' || c == '-'; }

// What a character reference may name: a character a document may hold
// (XML 1.0's Char). That leaves out NUL, which would end the value for every C
// string it reaches, the other control characters but tab, line feed and
// carriage return, the surrogates, which alone are no character and in a pair
// would be two references standing for one, and U+FFFE and U+FFFF.
bool IsReferableCharacter(std::uint32_t codePoint) {
    if (codePoint < 0x20) return codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
    if (codePoint <= 0xD7FF) return true;
    if (codePoint <= 0xDFFF) return false;
    if (codePoint <= 0xFFFD) return true;
    return codePoint >= 0x10000 && codePoint <= kMaxCodePoint;
}

// Returns -1 for a non-digit, which ends the digit loop in ScanReference. Letters count only when
// `hexadecimal` is set.
int DigitValue(int c, bool hexadecimal) {
    if (IsDigit(c)) return c - '0';
    if (!hexadecimal) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendCodePoint(String& out, std::uint32_t codePoint) {
    // Surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 | 0x3D = 0xD83D and 0xDC00 |
    // 0x200 = 0xDE00.
    if (codePoint > 0xFFFF) {
        codePoint -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (codePoint >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(codePoint));
    }
}

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// Strict UTF-8: no over-long forms, surrogates, U+FFFE/U+FFFF or control bytes
// other than tab, line feed and carriage return. Returns the offset of the first
// byte of the first bad sequence, or `length` when the whole run is good.
std::size_t DecodeUtf8Strict(const unsigned char* bytes, std::size_t length, String& out) {
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (lead < 0x20 && !IsWhitespace(lead)) return i;
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned char secondLow = 0x80;
        unsigned char secondHigh = 0xBF;
        std::uint32_t codePoint = 0;
        if (InRange(lead, 0xC2, 0xDF)) {
            extra = 1;
            codePoint = lead & 0x1F;
        } else if (InRange(lead, 0xE0, 0xEF)) {
            extra = 2;
            codePoint = lead & 0x0F;
            // E0 needs a second byte of A0 or more to exclude over-long forms, and ED at most 9F
            // to exclude U+D800..U+DFFF. The four-byte limits likewise exclude over-long forms and
            // cap the result at U+10FFFF. Starting at C2 excludes the over-long C0 and C1.
            if (lead == 0xE0) secondLow = 0xA0;
            if (lead == 0xED) secondHigh = 0x9F;
        } else if (InRange(lead, 0xF0, 0xF4)) {
            extra = 3;
            codePoint = lead & 0x07;
            if (lead == 0xF0) secondLow = 0x90;
            if (lead == 0xF4) secondHigh = 0x8F;
        } else {
            return i;
        }
        // The continuation bytes would reach past the run. Runs end only before an ASCII byte,
        // never a continuation byte, so such a sequence is incomplete in the input as well.
        if (length - i <= extra) return i;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = bytes[i + k];
            const bool good = k == 1 ? InRange(next, secondLow, secondHigh) : InRange(next, 0x80, 0xBF);
            if (!good) return i;
            // E2 82 AC: 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint == 0xFFFE || codePoint == 0xFFFF) return i;
        AppendCodePoint(out, codePoint);
        i += extra + 1;
    }
    return length;
}

}  // namespace

XmlTokenizer::XmlTokenizer(i_file& file) : file_(file) {}

XmlTokenKind XmlTokenizer::Next() {
    // Error is sticky: once produced, every later call returns it without reading further.
    if (kind_ == XmlTokenKind::Error) return kind_;
    name_.clear();
    text_.clear();
    while (!Scan()) {
    }
    return kind_;
}

bool XmlTokenizer::Scan() {
    // Counting first means the reported line and column point at the first byte of the token being
    // scanned, which is where a failure is reported.
    CountPosition();
    switch (state_) {
        case State::Start: return ScanStart();
        case State::Content: return ScanContent();
        case State::CData: return ScanCData();
        case State::InsideTag: return ScanInsideTag();
        case State::ValueInDoubleQuotes: return ScanAttributeValue('"');
        case State::ValueInSingleQuotes: return ScanAttributeValue('\'');
        case State::Comment: return SkipUntil("-->", false);
        case State::ProcessingInstruction: return SkipUntil("?>", false);
        case State::DocumentType: return SkipUntil(">", true);
    }
    // Reached only for a state_ value outside the listed states.
    return Produce(XmlTokenKind::Error);
}

bool XmlTokenizer::ScanStart() {
    // Still in the start state while peeking, so that no read goes past the
    // first four bytes.
    const bool binary = Peek(0) == 'B' && Peek(1) == 'X' && Peek(2) == 'M' && Peek(3) == 'L';
    const bool byteOrderMark = Peek(0) == 0xEF && Peek(1) == 0xBB && Peek(2) == 0xBF;
    // ScanStart runs once: the state changes before either return.
    state_ = State::Content;
    if (binary) {
        cursor_ += 4;
        return Produce(XmlTokenKind::BinarySignature);
    }
    if (byteOrderMark) cursor_ += 3;
    // Returning false scans content straight after the byte order mark, or from the first byte if
    // there is none.
    return false;
}

bool XmlTokenizer::ScanContent() {
    int c = Peek(0);
    if (IsWhitespace(c)) {
        std::size_t length = 1;
        while (IsWhitespace(Peek(length))) ++length;
        // Preserved runs go out verbatim, carriage returns included. Otherwise a run is dropped
        // when nothing was emitted since the last start tag, or becomes a pending space.
        if (preserve_) {
            text_.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                         buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_ + length));
            cursor_ += length;
            return EmitText();
        }
        cursor_ += length;
        if (space_ == Space::TextEmitted) space_ = Space::SpacePending;
        return false;
    }
    // Covers control bytes. At the appended zero byte, RejectAt turns this into EndOfInput.
    if (c < 0x21) return RejectAt(0);
    if (c == '&') return ScanReference();
    if (c == '<') return ScanMarkup();
    std::size_t length = 1;
    while ((c = Peek(length)) >= 0x21 && c != '&' && c != '<') ++length;
    return ScanTextRun(length);
}

bool XmlTokenizer::ScanMarkup() {
    const int c = Peek(1);
    if (IsNameStart(c)) {
        if (space_ == Space::SpacePending) {
            // The pending space belongs to the text before the tag; the tag itself
            // is scanned again on the next call.
            text_ = u" ";
            space_ = Space::TextEmitted;
            return Produce(XmlTokenKind::Text);
        }
        ScanName(1);
        state_ = State::InsideTag;
        space_ = Space::NothingEmitted;
        return Produce(XmlTokenKind::StartTag);
    }
    if (c == '/') {
        // "</" must be followed by a name-start byte; the end tag's name is then compared by the
        // parser.
        if (!IsNameStart(Peek(2))) return RejectAt(2);
        ScanName(2);
        state_ = State::InsideTag;
        // Setting TextEmitted without emitting drops a pending space before an end tag, and makes
        // whitespace after the end tag pending.
        space_ = Space::TextEmitted;
        return Produce(XmlTokenKind::EndTag);
    }
    if (c == '?') {
        cursor_ += 2;
        // A processing instruction is skipped entirely and yields no token.
        state_ = State::ProcessingInstruction;
        return false;
    }
    if (c != '!') return RejectAt(1);
    if (Peek(2) == '-') {
        if (Peek(3) != '-') return RejectAt(3);
        cursor_ += 4;
        state_ = State::Comment;
        return false;
    }
    // '[' selects CDATA, and anything else must spell DOCTYPE, with the first mismatching byte
    // rejected. Both "<!DOCTYPE" and "<![CDATA[" are 9 bytes long, so offset 9 is the byte after
    // either one.
    const char* keyword = Peek(2) == '[' ? "[CDATA[" : "DOCTYPE";
    for (std::size_t k = 0; keyword[k]; ++k)
        if (Peek(2 + k) != keyword[k]) return RejectAt(2 + k);
    if (keyword[0] == 'D') {
        if (!IsWhitespace(Peek(9))) return RejectAt(9);
        cursor_ += 9;
        // The declaration is skipped up to '>'; SkipUntil refuses an internal subset at its '['.
        state_ = State::DocumentType;
        return false;
    }
    // The cursor stays on "<!", so the CDATA markup is scanned again on the next call after the
    // space token.
    if (space_ == Space::SpacePending) {
        text_ = u" ";
        space_ = Space::TextEmitted;
        return Produce(XmlTokenKind::Text);
    }
    cursor_ += 9;
    state_ = State::CData;
    // TextEmitted makes whitespace after the section pending rather than dropped.
    space_ = Space::TextEmitted;
    return false;
}

bool XmlTokenizer::ScanCData() {
    int c = Peek(0);
    // Tabs and line feeds inside CDATA are kept, each as its own one-character text token.
    // Carriage returns are dropped.
    if (c == '\t' || c == '\n') {
        text_.push_back(static_cast<char16_t>(c));
        ++cursor_;
        return EmitText();
    }
    if (c == '\r') {
        ++cursor_;
        return false;
    }
    if (c < 0x20) return RejectAt(0);
    if (c == ']') {
        if (Peek(1) == ']' && Peek(2) == '>') {
            cursor_ += 3;
            state_ = State::Content;
            // The closing "]]>" produces a Text token with empty text, since Next cleared text_.
            return Produce(XmlTokenKind::Text);
        }
        // A lone ']' is emitted by itself, so the run loop below can stop at every ']' to look for
        // "]]>".
        text_ = u"]";
        ++cursor_;
        return EmitText();
    }
    std::size_t length = 1;
    while ((c = Peek(length)) >= 0x20 && c != ']') ++length;
    return ScanTextRun(length);
}

bool XmlTokenizer::ScanInsideTag() {
    const int c = Peek(0);
    if (IsWhitespace(c)) {
        std::size_t length = 1;
        while (IsWhitespace(Peek(length))) ++length;
        // Whitespace between attributes is skipped without touching space_.
        cursor_ += length;
        return false;
    }
    if (c == '>') {
        ++cursor_;
        state_ = State::Content;
        return Produce(XmlTokenKind::StartTagEnd);
    }
    if (c == '/') {
        if (Peek(1) != '>') return RejectAt(1);
        cursor_ += 2;
        state_ = State::Content;
        space_ = Space::TextEmitted;
        return Produce(XmlTokenKind::EmptyElementEnd);
    }
    if (IsNameStart(c)) {
        ScanName(0);
        return Produce(XmlTokenKind::AttributeName);
    }
    // Whitespace before '=' was skipped by an earlier call, and whitespace after it is skipped
    // here up to the quote.
    if (c != '=') return RejectAt(0);
    std::size_t offset = 1;
    while (IsWhitespace(Peek(offset))) ++offset;
    const int quote = Peek(offset);
    if (quote != '"' && quote != '\'') return RejectAt(offset);
    cursor_ += offset + 1;
    state_ = quote == '"' ? State::ValueInDoubleQuotes : State::ValueInSingleQuotes;
    // NothingEmitted drops leading whitespace of the value.
    space_ = Space::NothingEmitted;
    return Produce(XmlTokenKind::AttributeValueStart);
}

bool XmlTokenizer::ScanAttributeValue(char quote) {
    int c = Peek(0);
    if (c == quote) {
        // The closing quote yields no token. Scanning goes on inside the tag, so the parser's
        // value loop ends at the next tag token, and NothingEmitted drops a trailing space.
        ++cursor_;
        state_ = State::InsideTag;
        space_ = Space::NothingEmitted;
        return false;
    }
    if (c == '<') return Produce(XmlTokenKind::Error);
    if (c == '&') return ScanReference();
    // Attribute values are always normalised; "xml:space" does not apply to them.
    if (IsWhitespace(c)) {
        // Each whitespace byte is handled alone, but only the first after text sets SpacePending,
        // so "a \t\n b" becomes "a b".
        ++cursor_;
        if (space_ == Space::TextEmitted) space_ = Space::SpacePending;
        return false;
    }
    if (c < 0x20) return RejectAt(0);
    std::size_t length = 1;
    while ((c = Peek(length)) > 0x20 && c != quote && c != '&' && c != '<') ++length;
    return ScanTextRun(length);
}

// Skipped bytes produce no token. Running out of input inside the skipped markup gives EndOfInput
// through RejectAt, because Peek returns -1 there.
bool XmlTokenizer::SkipUntil(const char* terminator, bool rejectBracket) {
    const std::size_t terminatorLength = std::strlen(terminator);
    for (std::size_t offset = 0;; ++offset) {
        const int c = Peek(offset);
        if (c == terminator[0]) {
            std::size_t matched = 1;
            // After a partial match the outer loop retries from the next offset, so "--->" still
            // ends a comment at its last three bytes.
            while (matched < terminatorLength && Peek(offset + matched) == terminator[matched])
                ++matched;
            if (matched == terminatorLength) {
                cursor_ += offset + terminatorLength;
                state_ = State::Content;
                return false;
            }
        }
        // A '[' anywhere in a DOCTYPE means an internal subset, which yields Error.
        if (rejectBracket && c == '[') return Produce(XmlTokenKind::Error);
        if (c < 0x20 && !IsWhitespace(c)) return RejectAt(offset);
    }
}

bool XmlTokenizer::ScanReference() {
    std::size_t offset = 1;
    if (Peek(1) == '#') {
        // Only a lowercase 'x' marks hexadecimal; "&#X41;" finds no decimal digit and is rejected.
        const bool hexadecimal = Peek(2) == 'x';
        offset = hexadecimal ? 3 : 2;
        std::uint32_t codePoint = 0;
        bool tooLarge = false;
        std::size_t digits = 0;
        for (int digit; (digit = DigitValue(Peek(offset), hexadecimal)) >= 0; ++offset, ++digits) {
            // After the value exceeds U+10FFFF, the remaining digits are consumed but no longer
            // added, so the 32-bit value cannot wrap. "&#x110000;" stops at 0x110000, which is
            // refused below.
            if (tooLarge) continue;
            codePoint = codePoint * (hexadecimal ? 16 : 10) + static_cast<std::uint32_t>(digit);
            tooLarge = codePoint > kMaxCodePoint;
        }
        if (digits == 0 || Peek(offset) != ';') return RejectAt(offset);
        if (!IsReferableCharacter(codePoint)) return Produce(XmlTokenKind::Error);
        AppendCodePoint(text_, codePoint);
    } else {
        while (IsLetter(Peek(offset)) || IsDigit(Peek(offset))) ++offset;
        if (Peek(offset) != ';') return RejectAt(offset);
        // The name lies between '&' and ';'. Only the five predefined entities are known, and any
        // other name gives Error.
        const std::string entity = buffer_.substr(cursor_ + 1, offset - 1);
        if (entity == "amp") text_ = u"&";
        else if (entity == "apos") text_ = u"'";
        else if (entity == "quot") text_ = u"\"";
        else if (entity == "lt") text_ = u"<";
        else if (entity == "gt") text_ = u">";
        else return Produce(XmlTokenKind::Error);
    }
    // The extra 1 steps over the ';'.
    cursor_ += offset + 1;
    return EmitText();
}

void XmlTokenizer::ScanName(std::size_t offset) {
    // The caller has already checked the first byte, so the name starts with length 1.
    std::size_t length = 1;
    while (IsNameChar(Peek(offset + length))) ++length;
    name_ = buffer_.substr(cursor_ + offset, length);
    cursor_ += offset + length;
}

bool XmlTokenizer::ScanTextRun(std::size_t length) {
    const auto* run = reinterpret_cast<const unsigned char*>(buffer_.data() + cursor_);
    // Decodes straight into text_; on failure the partial text does not matter, because the token
    // becomes Error.
    const std::size_t bad = DecodeUtf8Strict(run, length, text_);
    if (bad != length) {
        // The run holds no tab or line feed, so the offending byte is `bad`
        // columns further on.
        column_ += static_cast<std::uint32_t>(bad);
        return Produce(XmlTokenKind::Error);
    }
    cursor_ += length;
    return EmitText();
}

bool XmlTokenizer::Produce(XmlTokenKind kind) {
    kind_ = kind;
    return true;
}

bool XmlTokenizer::EmitText() {
    // The pending space becomes the first character of this text.
    if (space_ == Space::SpacePending) text_.insert(text_.begin(), u' ');
    space_ = Space::TextEmitted;
    return Produce(XmlTokenKind::Text);
}

bool XmlTokenizer::RejectAt(std::size_t offset) {
    // A failure at the appended zero byte or past it means the input simply ended, so it reports
    // EndOfInput; a bad byte inside the data reports Error.
    const bool end = Peek(offset) < 0 || IsSentinel(offset);
    return Produce(end ? XmlTokenKind::EndOfInput : XmlTokenKind::Error);
}

int XmlTokenizer::Peek(std::size_t offset) {
    // Fill may run several times. cursor_ stays valid because Fill shifts it by the prefix it
    // erases.
    while (cursor_ + offset >= buffer_.size()) {
        if (atEnd_) return -1;
        Fill();
    }
    return static_cast<unsigned char>(buffer_[cursor_ + offset]);
}

bool XmlTokenizer::IsSentinel(std::size_t offset) const noexcept {
    // The last buffered byte is the zero appended by Fill at end of input.
    return atEnd_ && cursor_ + offset == buffer_.size() - 1;
}

void XmlTokenizer::Fill() {
    if (atEnd_) return;
    // Bytes before mark_ have already been counted by CountPosition and are not read again.
    if (mark_ > 0) {
        buffer_.erase(0, mark_);
        cursor_ -= mark_;
        mark_ = 0;
    }
    std::uint32_t want = kReadSize;
    if (state_ == State::Start && buffer_.size() < kFirstReadSize)
        want = kFirstReadSize - static_cast<std::uint32_t>(buffer_.size());
    char chunk[kReadSize];
    std::uint32_t count = 0;
    file_.Read(chunk, want, &count);
    // At most `want` bytes are appended even if `count` reports more.
    buffer_.append(chunk, std::min(count, want));
    if (count == 0) {
        // A zero byte marks the end; the same byte inside the data is an error.
        atEnd_ = true;
        buffer_.push_back('\0');
    }
}

// Column counts bytes, so a multi-byte character advances it by its byte length, and a carriage
// return counts as one column.
void XmlTokenizer::CountPosition() {
    for (std::size_t i = mark_; i < cursor_; ++i) {
        const char c = buffer_[i];
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else if (c == '\t') {
            // A tab moves to the next multiple of 8: column 3 becomes 8, and column 8 becomes 16.
            column_ = (column_ | 7) + 1;
        } else {
            ++column_;
        }
    }
    // Moving mark_ keeps each byte from being counted twice and tells Fill what it may discard.
    mark_ = cursor_;
}
