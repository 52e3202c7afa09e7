#pragma once
// The lexer of the text XML reader: reads an i_file in chunks and hands out one
// token at a time, keeping the line and column where each token starts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/utf16_string.h"

class i_file;

enum class XmlTokenKind : std::uint8_t {
    EndOfInput = 0,
    Error = 1,
    StartTag = 2,             // "<" name
    StartTagEnd = 3,          // ">"
    EmptyElementEnd = 4,      // "/>"
    EndTag = 5,               // "</" name
    AttributeName = 6,
    AttributeValueStart = 7,  // "=" and the opening quote
    Text = 8,
    BinarySignature = 9,      // "BXML" at the very start
};

class XmlTokenizer {
public:
    explicit XmlTokenizer(i_file& file);

    XmlTokenKind Next();

    XmlTokenKind Kind() const noexcept { return kind_; }
    // Name of a start tag, end tag or attribute token.
    const std::string& Name() const noexcept { return name_; }
    // Characters of a text token.
    const String& Text() const noexcept { return text_; }
    // Where the current token starts: line from 1, column from 0.
    std::uint32_t Line() const noexcept { return line_; }
    std::uint32_t Column() const noexcept { return column_; }

    // True while "xml:space" is "preserve" for the element being read: whitespace
    // in character data is then delivered unchanged.
    bool Preserve() const noexcept { return preserve_; }
    void SetPreserve(bool preserve) noexcept { preserve_ = preserve; }

private:
    enum class State : std::uint8_t {
        Start,
        Content,
        CData,
        InsideTag,
        ValueInDoubleQuotes,
        ValueInSingleQuotes,
        Comment,
        ProcessingInstruction,
        DocumentType,
    };
    // Whitespace handling of the current character data run.
    enum class Space : std::uint8_t {
        TextEmitted,      // a following whitespace run becomes pending
        SpacePending,     // one space goes in front of the next text
        NothingEmitted,   // leading whitespace is dropped
    };

    // One lexeme; false when it only skipped input and no token is ready.
    bool Scan();
    bool ScanStart();
    bool ScanContent();
    bool ScanMarkup();
    bool ScanCData();
    bool ScanInsideTag();
    bool ScanAttributeValue(char quote);
    bool SkipUntil(const char* terminator, bool rejectBracket);
    bool ScanReference();
    void ScanName(std::size_t offset);
    bool ScanTextRun(std::size_t length);

    bool Produce(XmlTokenKind kind);
    bool EmitText();
    // The token for the byte at cursor_ + offset that the state does not allow:
    // end of input for the end sentinel, an error for anything else.
    bool RejectAt(std::size_t offset);

    // The byte at cursor_ + offset, reading more input when needed; -1 past the
    // end sentinel.
    int Peek(std::size_t offset);
    bool IsSentinel(std::size_t offset) const noexcept;
    void Fill();
    void CountPosition();

    i_file& file_;
    State state_ = State::Start;
    Space space_ = Space::NothingEmitted;
    bool atEnd_ = false;
    bool preserve_ = false;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 0;
    std::string buffer_;
    std::size_t mark_ = 0;    // start of the current lexeme; bytes before it are counted
    std::size_t cursor_ = 0;  // scan position
    XmlTokenKind kind_ = XmlTokenKind::EndOfInput;
    std::string name_;
    String text_;
};
