#pragma once
// Points std::cin at a scripted answer text and std::cout at a buffer for the
// life of the object, so prompts and console lines can be checked in-process.
// The colour manipulators still see std::cout itself, so the buffer receives
// the escape sequences exactly as a terminal would.
#include <iostream>
#include <sstream>
#include <string>

#include "enterprise/rsm/mtx/hcl/console.h"

class ConsoleRedirect {
public:
    explicit ConsoleRedirect(const std::string& input = {})
        : input_(input),
          savedIn_(std::cin.rdbuf(input_.rdbuf())),
          savedOut_(std::cout.rdbuf(output_.rdbuf())),
          reportStart_(Hcl::Console().GetReportText().size()) {
        std::cin.clear();
    }
    ~ConsoleRedirect() {
        std::cin.rdbuf(savedIn_);
        std::cout.rdbuf(savedOut_);
        std::cin.clear();
        std::cout.clear();
    }
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

    std::string Console() const { return output_.str(); }
    // What reached the report text since this object was made.
    std::string Report() const { return Hcl::Console().GetReportText().substr(reportStart_); }
    // The input not read yet.
    std::string Unread() {
        std::string rest;
        std::getline(std::cin, rest, '\0');
        return rest;
    }

private:
    std::istringstream input_;
    std::ostringstream output_;
    std::streambuf* savedIn_;
    std::streambuf* savedOut_;
    std::size_t reportStart_;
};
