/*
 * These tests check NameMatcher against std::wregex in ECMAScript case-insensitive mode over a
 * grid of patterns and names. They also check that invalid or unsupported patterns are refused,
 * and that patterns which would blow up a backtracking matcher still finish on long names. Each
 * test calls compile before matches. After a compile that returns false, matches returns false for
 * any name.
 */
#include "browser/name_matcher.h"

#include <gtest/gtest.h>

#include <regex>

using namespace browser;

TEST(NameMatcher, AgreesWithTheLibraryOnEverydayPatterns) {
    const wchar_t* patterns[] = {
        L"doc", L"jpg|png", L"\\.txt$", L"^a", L"^$", L"r.port", L"[a-c]x", L"[^0-9]{3}\\.log", L"\\d{2,3}",
        L"(ab)+c", L"(?:x|y)z?", L"colou?r", L"\\bcat\\b", L"\\Bat", L"\\w+\\s\\w+", L"[\\d_]+",
        L"\u00e9t\u00e9", L"\\u0041", L"a{2}", L"a{2,}", L"\\$R", L"[.]", L"a.*b.*c", L"x*", L"(a|)+b",
    };
    const wchar_t* names[] = {
        L"Report.DOC",  L"holiday.JPG", L"shot.png",  L"notes.txt",  L"notes.txt.bak", L"Archive",
        L"",            L"rePort",      L"bx.log",    L"abc.log",    L"id-42.bin",      L"ababc",
        L"xz",          L"color",       L"COLOUR",    L"a cat sat",  L"concat",         L"hello world",
        L"__",          L"\u00c9T\u00c9.mp3", L"AA",  L"aaa",        L"$RAB12.txt",     L"a.b",
        L"aXbYc",       L"b",
    };
    for (const wchar_t* pattern : patterns) {
        NameMatcher m;
        ASSERT_TRUE(m.compile(pattern)) << pattern;
        // The library regex is the reference: regex_search finds a match anywhere in the name, so
        // the matcher is expected to search rather than match the whole name.
        std::wregex re(pattern, std::regex_constants::ECMAScript | std::regex_constants::icase);
        for (const wchar_t* name : names) {
            std::wstring n(name);
            bool expected = std::regex_search(n, re);
            // The library's case folding is ASCII-only in the C locale; ours also folds
            // Latin-1, so only check agreement on ASCII names for icase differences.
            bool ascii = true;
            // Any character at or above 0x80, such as the É in the mp3 name, drops that name from
            // the comparison.
            for (wchar_t c : n) ascii = ascii && c < 0x80;
            if (ascii) {
                EXPECT_EQ(m.matches(n), expected) << "pattern " << pattern << " name " << n.size();
            }
        }
    }
    NameMatcher accents;
    ASSERT_TRUE(accents.compile(L"\u00e9t\u00e9"));
    // This is the Latin-1 folding the library lacks: lowercase é in the pattern matches uppercase
    // É in the name.
    EXPECT_TRUE(accents.matches(L"\u00c9T\u00c9.mp3"));
}

TEST(NameMatcher, InvalidAndUndecidablePatternsAreRefused) {
    // A glob like "*.txt" and a bare "+" have nothing to repeat, "[a-" and "(" are unclosed, and
    // a{2,1} has a reversed range. Lookahead and backreferences are refused too, as is the stacked
    // fifty-thousand repeat.
    for (const wchar_t* pattern : {L"*.txt", L"(", L"[a-", L"a{2,1}", L"(?=x)", L"(a)\\1", L"+", L"a{50000}{50000}"}) {
        NameMatcher m;
        EXPECT_FALSE(m.compile(pattern)) << pattern;
        // A failed compile leaves the matcher matching nothing.
        EXPECT_FALSE(m.matches(L"anything"));
    }
}

TEST(NameMatcher, CatastrophicPatternsFinishOnLongNames) {
    // Exponential for a plain backtracking matcher; bounded here by pattern x name.
    NameMatcher m;
    // "$b" asks for a b after the end of the name, so this pattern can never match.
    ASSERT_TRUE(m.compile(L"(a+)+$b"));
    EXPECT_FALSE(m.matches(std::wstring(255, L'a') + L"!"));
    ASSERT_TRUE(m.compile(L"^(a|aa)+$"));
    // A trailing b defeats the anchored alternation after 254 a's, while 255 a's alone match.
    EXPECT_FALSE(m.matches(std::wstring(254, L'a') + L"b"));
    EXPECT_TRUE(m.matches(std::wstring(255, L'a')));
    ASSERT_TRUE(m.compile(L"(.*a){12}"));
    EXPECT_FALSE(m.matches(std::wstring(255, L'b')));
}
