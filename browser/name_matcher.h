// The name search's regular expressions: ECMAScript syntax, without regard to case,
// found anywhere in the name. Patterns are checked with the standard library's
// ECMAScript grammar, then matched by a small backtracking matcher that visits each
// (instruction, position) pair at most once, so a pattern such as (a+)+$ cannot hang
// the search on a long name: the work per name is bounded by pattern size x name length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace browser {

class NameMatcher {
public:
    // False for a pattern that is not valid ECMAScript, and for the few constructs a
    // bounded matcher cannot decide (back-references, look-ahead) or a pattern whose
    // counted repetitions expand past a sane size.
    bool compile(const std::wstring& pattern);
    bool valid() const { return valid_; }
    // True when the pattern matches somewhere in `name`.
    bool matches(const std::wstring& name) const;

    struct Instruction {
        enum Op : uint8_t { Char, Any, Class, Split, Jump, Match, LineStart, LineEnd, WordBoundary, NotWordBoundary };
        Op op;
        wchar_t c = 0;
        uint32_t x = 0;  // jump target, class index
        uint32_t y = 0;  // second split target
    };
    struct CharClass {
        std::vector<std::pair<wchar_t, wchar_t>> ranges;
        bool negated = false;
        bool contains(wchar_t c) const;
    };

private:
    std::vector<Instruction> program_;
    std::vector<CharClass> classes_;
    bool valid_ = false;
};

}  // namespace browser
