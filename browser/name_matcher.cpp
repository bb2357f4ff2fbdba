/*
 * Matches names case-insensitively against a subset of ECMAScript patterns. compile lets
 * std::wregex reject what it cannot parse, then a recursive-descent Parser builds a Node tree and
 * fills the CharClass list that Set nodes index, and Compiler flattens the tree into a program of
 * Char, Any, Class, Split, Jump and assertion instructions ending in Match. matches runs that
 * program from every start position with an explicit stack of (instruction, position) threads,
 * trying a Split's x branch first. A visited bit per pair bounds the work by program size times
 * name length plus one. Back-references, look-around and programs over kMaxInstructions are
 * refused.
 */
#include "browser/name_matcher.h"

#include <algorithm>
#include <memory>
#include <regex>

namespace browser {
namespace {

// Programs larger than this (counted repetitions expand) are refused.
constexpr size_t kMaxInstructions = 20000;

// Maps upper-case letters in a few ranges to lower case by a fixed offset ('A' to 'a', 0x410 to
// 0x430); code points outside those ranges, and the ones excluded, come back unchanged. Both sides
// of a Char comparison go through it.
wchar_t foldCase(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<wchar_t>(c + 32);
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<wchar_t>(c + 32);  // Greek
    if (c >= 0x410 && c <= 0x42F) return static_cast<wchar_t>(c + 32);                 // Cyrillic
    // These code points sit 80 below their lower-case forms, so 0x400 maps to 0x450.
    if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 80);
    // Here each even code point is taken as upper case and mapped to the odd one after it, e.g.
    // 0x100 to 0x101.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && (c & 1) == 0) {
        return static_cast<wchar_t>(c + 1);  // Latin Extended-A pairs
    }
    return c;
}

// The reverse offsets of foldCase. It is used only as a probe in CharClass::contains, so a range
// written in upper case also accepts a lower-case name.
wchar_t upperCase(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 32);
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<wchar_t>(c - 32);
    if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 80);
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && (c & 1) == 1) return static_cast<wchar_t>(c - 1);
    return c;
}

// ASCII letters, digits and underscore only; this decides \b and \B, just as \w's ranges are ASCII
// only.
bool isWordChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
}

// The characters the dot refuses to match.
bool isLineTerminator(wchar_t c) { return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029; }

using Range = std::pair<wchar_t, wchar_t>;

void addDigits(std::vector<Range>& r) { r.push_back({L'0', L'9'}); }
void addWord(std::vector<Range>& r) {
    r.push_back({L'a', L'z'});
    r.push_back({L'A', L'Z'});
    r.push_back({L'0', L'9'});
    r.push_back({L'_', L'_'});
}
// The first range, tab to carriage return, also covers line feed, vertical tab and form feed.
void addSpace(std::vector<Range>& r) {
    for (Range s : {Range{L'\t', L'\r'}, Range{L' ', L' '}, Range{0xA0, 0xA0}, Range{0x1680, 0x1680},
                    Range{0x2000, 0x200A}, Range{0x2028, 0x2029}, Range{0x202F, 0x202F}, Range{0x205F, 0x205F},
                    Range{0x3000, 0x3000}, Range{0xFEFF, 0xFEFF}}) {
        r.push_back(s);
    }
}
// The complement of a set of ranges, for \D \W \S inside a bracket class.
std::vector<Range> complement(std::vector<Range> in) {
    // Sorted by start, so `next`, the first code point not yet covered, only moves forward;
    // overlapping ranges just raise it. For \D, {'0','9'} gives {0,'/'} and {':',top}.
    std::sort(in.begin(), in.end());
    std::vector<Range> out;
    uint32_t next = 0;
    // The highest code point a wchar_t holds on this platform: 0xFFFF when it is 16 bits wide.
    const uint32_t top = sizeof(wchar_t) == 2 ? 0xFFFF : 0x10FFFF;
    for (const Range& r : in) {
        if (static_cast<uint32_t>(r.first) > next) out.push_back({static_cast<wchar_t>(next), static_cast<wchar_t>(r.first - 1)});
        if (static_cast<uint32_t>(r.second) + 1 > next) next = static_cast<uint32_t>(r.second) + 1;
    }
    if (next <= top) out.push_back({static_cast<wchar_t>(next), static_cast<wchar_t>(top)});
    return out;
}

// Syntax tree of the supported subset.
struct Node {
    // `c` is used by Literal, `classIndex` by Set (an index into the parser's class list), and
    // `children` holds a Concat's or Alternation's parts or a Repeat's single body.
    enum Kind { Literal, AnyChar, Set, Concat, Alternation, Repeat, Start, End, Boundary, NotBoundary, Empty } kind;
    wchar_t c = 0;
    size_t classIndex = 0;
    int min = 0, max = -1;  // Repeat; max -1 = unbounded
    std::vector<std::unique_ptr<Node>> children;
};

// Reads the pattern with the cursor i_; ok_ turns false at the first construct refused and stays
// false. parse fails unless the whole pattern was consumed, so a stray ')' is refused.
class Parser {
public:
    Parser(const std::wstring& p, std::vector<NameMatcher::CharClass>& classes) : p_(p), classes_(classes) {}

    std::unique_ptr<Node> parse() {
        auto n = disjunction();
        if (i_ != p_.size()) ok_ = false;
        return n;
    }
    bool ok() const { return ok_; }

private:
    bool more() const { return i_ < p_.size(); }
    wchar_t peek() const { return p_[i_]; }

    // An Alternation node is built only when a '|' follows; an empty side is an empty Concat, so
    // "a|" also matches the empty string.
    std::unique_ptr<Node> disjunction() {
        auto first = alternative();
        if (!more() || peek() != L'|') return first;
        auto alt = std::make_unique<Node>();
        alt->kind = Node::Alternation;
        alt->children.push_back(std::move(first));
        while (more() && peek() == L'|') {
            ++i_;
            alt->children.push_back(alternative());
        }
        return alt;
    }

    std::unique_ptr<Node> alternative() {
        auto seq = std::make_unique<Node>();
        seq->kind = Node::Concat;
        // Stops at '|' or ')' and leaves them for the caller; ok_ turning false also stops it.
        while (ok_ && more() && peek() != L'|' && peek() != L')') {
            auto t = term();
            if (!t) break;
            seq->children.push_back(std::move(t));
        }
        return seq;
    }

    // Anchors and \b \B are returned without a quantifier, so in "^*" the '*' reaches atom on its
    // own and is refused there.
    std::unique_ptr<Node> term() {
        wchar_t c = peek();
        auto simple = [&](Node::Kind k) {
            ++i_;
            auto n = std::make_unique<Node>();
            n->kind = k;
            return n;
        };
        if (c == L'^') return simple(Node::Start);
        if (c == L'$') return simple(Node::End);
        if (c == L'\\' && i_ + 1 < p_.size() && (p_[i_ + 1] == L'b' || p_[i_ + 1] == L'B')) {
            ++i_;
            return simple(p_[i_] == L'b' ? Node::Boundary : Node::NotBoundary);
        }
        auto a = atom();
        if (!a) return nullptr;
        return quantified(std::move(a));
    }

    bool readNumber(int& value) {
        size_t start = i_;
        long long v = 0;
        while (more() && peek() >= L'0' && peek() <= L'9') {
            v = v * 10 + (peek() - L'0');
            // Clamped so long digit runs cannot overflow; a count this large is then refused by
            // the instruction limit, e.g. "a{99999999}".
            if (v > 100000) v = 100000;
            ++i_;
        }
        value = static_cast<int>(v);
        return i_ > start;
    }

    // Reads *, +, ?, {n}, {n,} or {n,m} after an atom: "a{2,}" gives min 2 and max -1, "a{3}"
    // gives min 3 and max 3. A '{' with no digits after it is a literal brace, but "{2" with no
    // closing '}' is refused.
    std::unique_ptr<Node> quantified(std::unique_ptr<Node> atom) {
        if (!more()) return atom;
        int min = 0, max = -1;
        wchar_t c = peek();
        if (c == L'*') {
            ++i_;
        } else if (c == L'+') {
            ++i_;
            min = 1;
        } else if (c == L'?') {
            ++i_;
            max = 1;
        } else if (c == L'{') {
            size_t save = i_;
            ++i_;
            if (!readNumber(min)) {
                i_ = save;  // not a quantifier: a literal brace
                return atom;
            }
            max = min;
            if (more() && peek() == L',') {
                ++i_;
                max = -1;
                int m = 0;
                if (readNumber(m)) max = m;
            }
            if (!more() || peek() != L'}') {
                ok_ = false;
                return atom;
            }
            ++i_;
        } else {
            return atom;
        }
        // A lazy suffix is consumed and dropped, since only whether any match exists is asked.
        if (more() && peek() == L'?') ++i_;  // lazy: the same for "is there a match"
        auto r = std::make_unique<Node>();
        r->kind = Node::Repeat;
        r->min = min;
        r->max = max;
        r->children.push_back(std::move(atom));
        return r;
    }

    std::unique_ptr<Node> literal(wchar_t c) {
        auto n = std::make_unique<Node>();
        n->kind = Node::Literal;
        n->c = c;
        return n;
    }

    bool hex(size_t digits, wchar_t& out) {
        if (i_ + digits > p_.size()) return false;
        uint32_t v = 0;
        for (size_t k = 0; k < digits; ++k) {
            wchar_t h = p_[i_ + k];
            int d = h >= L'0' && h <= L'9' ? h - L'0' : h >= L'a' && h <= L'f' ? h - L'a' + 10
                                                     : h >= L'A' && h <= L'F' ? h - L'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        i_ += digits;
        out = static_cast<wchar_t>(v);
        return true;
    }

    // One escaped character or class after a backslash; `ranges` receives a class.
    bool escape(wchar_t& single, std::vector<Range>& ranges, bool& isClass) {
        // Reports a class through `ranges` with isClass set, or one character through `single`;
        // false refuses the pattern.
        isClass = false;
        if (!more()) return false;
        wchar_t e = p_[i_++];
        switch (e) {
            case L'd': addDigits(ranges); isClass = true; return true;
            case L'w': addWord(ranges); isClass = true; return true;
            case L's': addSpace(ranges); isClass = true; return true;
            case L'D': { std::vector<Range> r; addDigits(r); ranges = complement(r); isClass = true; return true; }
            case L'W': { std::vector<Range> r; addWord(r); ranges = complement(r); isClass = true; return true; }
            case L'S': { std::vector<Range> r; addSpace(r); ranges = complement(r); isClass = true; return true; }
            case L't': single = L'\t'; return true;
            case L'n': single = L'\n'; return true;
            case L'v': single = L'\v'; return true;
            case L'f': single = L'\f'; return true;
            case L'r': single = L'\r'; return true;
            case L'0': single = 0; return true;
            case L'x': return hex(2, single);
            case L'u': return hex(4, single);
            // The next character modulo 32 becomes the control character: \cJ, 74, gives 10.
            case L'c':
                if (!more()) return false;
                single = static_cast<wchar_t>(p_[i_++] % 32);
                return true;
            default:
                // Back-references cannot be decided in bounded time: refused.
                if (e >= L'1' && e <= L'9') return false;
                // Any other escaped character stands for itself, e.g. \. is '.', and \b arrives
                // here as 'b'.
                single = e;
                return true;
        }
    }

    std::unique_ptr<Node> atom() {
        wchar_t c = p_[i_];
        // A group returns its inner node directly, so "(...)" and "(?:...)" compile the same; any
        // other "(?" is refused.
        if (c == L'(') {
            ++i_;
            if (more() && peek() == L'?') {
                if (i_ + 1 < p_.size() && p_[i_ + 1] == L':') {
                    i_ += 2;
                } else {
                    ok_ = false;  // look-ahead and other extensions
                    return nullptr;
                }
            }
            auto inner = disjunction();
            if (!more() || peek() != L')') {
                ok_ = false;
                return nullptr;
            }
            ++i_;
            return inner;
        }
        if (c == L'.') {
            ++i_;
            auto n = std::make_unique<Node>();
            n->kind = Node::AnyChar;
            return n;
        }
        if (c == L'[') return bracket();
        if (c == L'\\') {
            ++i_;
            wchar_t single = 0;
            std::vector<Range> ranges;
            bool isClass = false;
            if (!escape(single, ranges, isClass)) {
                ok_ = false;
                return nullptr;
            }
            if (!isClass) return literal(single);
            return setNode(std::move(ranges), false);
        }
        // Reached only when a quantifier starts a term, e.g. "*a" or "a|+".
        if (c == L'*' || c == L'+' || c == L'?') {
            ok_ = false;  // a quantifier with nothing to repeat
            return nullptr;
        }
        ++i_;
        return literal(c);
    }

    // Stores the class in the shared list and makes a Set node that refers to it by index.
    std::unique_ptr<Node> setNode(std::vector<Range> ranges, bool negated) {
        NameMatcher::CharClass cls;
        cls.ranges = std::move(ranges);
        cls.negated = negated;
        classes_.push_back(std::move(cls));
        auto n = std::make_unique<Node>();
        n->kind = Node::Set;
        n->classIndex = classes_.size() - 1;
        return n;
    }

    // Builds one class from single characters, ranges and escaped classes; "[^" negates it, and a
    // missing ']' refuses the pattern.
    std::unique_ptr<Node> bracket() {
        ++i_;  // '['
        bool negated = false;
        if (more() && peek() == L'^') {
            negated = true;
            ++i_;
        }
        std::vector<Range> ranges;
        while (more() && peek() != L']') {
            wchar_t lo = 0;
            bool loIsClass = false;
            if (peek() == L'\\') {
                ++i_;
                std::vector<Range> cls;
                if (!escape(lo, cls, loIsClass)) {
                    ok_ = false;
                    return nullptr;
                }
                if (lo == L'b' && !loIsClass && p_[i_ - 1] == L'b') lo = L'\b';
                if (loIsClass) {
                    ranges.insert(ranges.end(), cls.begin(), cls.end());
                    continue;
                }
            } else {
                lo = p_[i_++];
            }
            wchar_t hi = lo;
            // '-' is a range only when something other than ']' follows it, so in "[a-]" the '-'
            // is taken as a literal on the next pass.
            if (i_ + 1 < p_.size() && peek() == L'-' && p_[i_ + 1] != L']') {
                ++i_;
                if (peek() == L'\\') {
                    ++i_;
                    std::vector<Range> cls;
                    bool hiIsClass = false;
                    // A class cannot end a range: "[a-\d]" is refused.
                    if (!escape(hi, cls, hiIsClass) || hiIsClass) {
                        ok_ = false;
                        return nullptr;
                    }
                } else {
                    hi = p_[i_++];
                }
                // A reversed range such as "[z-a]" is refused.
                if (hi < lo) {
                    ok_ = false;
                    return nullptr;
                }
            }
            ranges.push_back({lo, hi});
        }
        if (!more()) {
            ok_ = false;
            return nullptr;
        }
        ++i_;  // ']'
        return setNode(std::move(ranges), negated);
    }

    const std::wstring& p_;
    std::vector<NameMatcher::CharClass>& classes_;
    size_t i_ = 0;
    bool ok_ = true;
};

// Appends instructions to the matcher's program; ok_ turns false once the program passes
// kMaxInstructions, and emit then does nothing more.
class Compiler {
public:
    explicit Compiler(std::vector<NameMatcher::Instruction>& program) : prog_(program) {}
    bool ok() const { return ok_; }

    void emit(const Node& n) {
        if (!ok_) return;
        if (prog_.size() > kMaxInstructions) {
            ok_ = false;
            return;
        }
        using I = NameMatcher::Instruction;
        switch (n.kind) {
            case Node::Literal: add({I::Char, n.c}); break;
            case Node::AnyChar: add({I::Any}); break;
            case Node::Set: add({I::Class, 0, static_cast<uint32_t>(n.classIndex)}); break;
            case Node::Start: add({I::LineStart}); break;
            case Node::End: add({I::LineEnd}); break;
            case Node::Boundary: add({I::WordBoundary}); break;
            case Node::NotBoundary: add({I::NotWordBoundary}); break;
            case Node::Empty: break;
            case Node::Concat:
                for (const auto& child : n.children) emit(*child);
                break;
            // For "a|b" the layout is Split(x=1,y=3), Char a, Jump(4), Char b, with the jump
            // patched to the end once every branch is emitted.
            case Node::Alternation: {
                std::vector<size_t> jumps;
                for (size_t k = 0; k < n.children.size(); ++k) {
                    if (k + 1 < n.children.size()) {
                        size_t split = add({I::Split});
                        prog_[split].x = static_cast<uint32_t>(prog_.size());
                        emit(*n.children[k]);
                        jumps.push_back(add({I::Jump}));
                        prog_[split].y = static_cast<uint32_t>(prog_.size());
                    } else {
                        emit(*n.children[k]);
                    }
                }
                for (size_t j : jumps) prog_[j].x = static_cast<uint32_t>(prog_.size());
                break;
            }
            // The required copies are emitted inline. An unbounded tail is Split, body, Jump back
            // to the Split. A bounded tail is max-min optional copies, each behind a Split whose y
            // goes to the end: "a{1,3}" gives Char, Split(x=2,y=5), Char, Split(x=4,y=5), Char.
            case Node::Repeat: {
                const Node& body = *n.children[0];
                for (int k = 0; k < n.min && ok_; ++k) emit(body);
                if (n.max < 0) {
                    size_t split = add({I::Split});
                    prog_[split].x = static_cast<uint32_t>(prog_.size());
                    emit(body);
                    size_t jump = add({I::Jump});
                    prog_[jump].x = static_cast<uint32_t>(split);
                    prog_[split].y = static_cast<uint32_t>(prog_.size());
                } else {
                    std::vector<size_t> splits;
                    for (int k = n.min; k < n.max && ok_; ++k) {
                        size_t split = add({I::Split});
                        prog_[split].x = static_cast<uint32_t>(prog_.size());
                        splits.push_back(split);
                        emit(body);
                    }
                    for (size_t s : splits) prog_[s].y = static_cast<uint32_t>(prog_.size());
                }
                break;
            }
        }
    }

    // Returns the new instruction's index so Split and Jump targets can be patched once later code
    // exists.
    size_t add(NameMatcher::Instruction in) {
        prog_.push_back(in);
        if (prog_.size() > kMaxInstructions) ok_ = false;
        return prog_.size() - 1;
    }

private:
    std::vector<NameMatcher::Instruction>& prog_;
    bool ok_ = true;
};

}  // namespace

bool NameMatcher::CharClass::contains(wchar_t c) const {
    bool in = false;
    // A character is in the class when it, its folded form or its upper-case form falls in any
    // range. Negation is applied afterwards: "[^a]" with 'A' folds to 'a', is found, and so fails.
    for (wchar_t probe : {c, foldCase(c), upperCase(c)}) {
        for (const auto& r : ranges) {
            if (probe >= r.first && probe <= r.second) in = true;
        }
    }
    return in != negated;
}

bool NameMatcher::compile(const std::wstring& pattern) {
    // Reset first, so a failed compile leaves a matcher that matches nothing.
    valid_ = false;
    program_.clear();
    classes_.clear();
    try {
        // Only a syntax check: whatever std::wregex rejects is refused, and the object is then
        // discarded.
        std::wregex check(pattern, std::regex_constants::ECMAScript | std::regex_constants::icase);
    } catch (const std::regex_error&) {
        return false;
    }
    Parser parser(pattern, classes_);
    std::unique_ptr<Node> tree = parser.parse();
    if (!parser.ok() || !tree) return false;
    Compiler compiler(program_);
    compiler.emit(*tree);
    // Every accepted program ends with Match; if the limit was passed on the way, the program is
    // cleared instead.
    compiler.add({Instruction::Match});
    if (!compiler.ok()) {
        program_.clear();
        return false;
    }
    valid_ = true;
    return true;
}

bool NameMatcher::matches(const std::wstring& name) const {
    if (!valid_) return false;
    const size_t n = name.size();
    const size_t width = n + 1;
    // A failed (instruction, position) stays failed whatever the start: one visited set
    // serves every start position.
    std::vector<bool> visited(program_.size() * width, false);
    std::vector<std::pair<uint32_t, size_t>> stack;
    // Unanchored: every start, including n, is tried, so a pattern that can match empty matches
    // any name, even an empty one.
    for (size_t start = 0; start <= n; ++start) {
        stack.push_back({0, start});
        while (!stack.empty()) {
            auto [pc, pos] = stack.back();
            stack.pop_back();
            // Follows one thread until it fails or reaches a pair already visited; a Split pushes
            // its y branch and goes on at x, so x is tried first.
            while (true) {
                size_t key = static_cast<size_t>(pc) * width + pos;
                // This (instruction, position) pair was already explored from some path, so
                // nothing new can come of it.
                if (visited[key]) break;
                visited[key] = true;
                const Instruction& in = program_[pc];
                bool advance = false;
                switch (in.op) {
                    case Instruction::Char:
                        // Both sides are folded, so 'A' in the pattern matches 'a' in the name and
                        // the other way round.
                        if (pos < n && foldCase(name[pos]) == foldCase(in.c)) advance = true;
                        else goto fail;
                        break;
                    case Instruction::Any:
                        if (pos < n && !isLineTerminator(name[pos])) advance = true;
                        else goto fail;
                        break;
                    case Instruction::Class:
                        if (pos < n && classes_[in.x].contains(name[pos])) advance = true;
                        else goto fail;
                        break;
                    case Instruction::Split:
                        stack.push_back({in.y, pos});
                        pc = in.x;
                        continue;
                    case Instruction::Jump:
                        pc = in.x;
                        continue;
                    case Instruction::Match:
                        // The first thread to reach Match ends the search with true.
                        return true;
                    case Instruction::LineStart:
                        // '^' and '$' hold only at the very start and end of the name, not around
                        // line terminators.
                        if (pos != 0) goto fail;
                        break;
                    case Instruction::LineEnd:
                        if (pos != n) goto fail;
                        break;
                    case Instruction::WordBoundary:
                    case Instruction::NotWordBoundary: {
                        bool before = pos > 0 && isWordChar(name[pos - 1]);
                        bool after = pos < n && isWordChar(name[pos]);
                        // A word boundary is where exactly one side is a word character;
                        // NotWordBoundary requires the opposite.
                        if ((before != after) != (in.op == Instruction::WordBoundary)) goto fail;
                        break;
                    }
                }
                // Assertions that passed fall through here without consuming a character.
                ++pc;
                if (advance) ++pos;
            }
        // A failed thread ends here, and the next thread is taken from the stack.
        fail:;
        }
    }
    return false;
}

}  // namespace browser
