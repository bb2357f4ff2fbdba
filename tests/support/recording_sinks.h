// Recording fakes of the engine callbacks, for native tests.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/engine_sink.h"

// Each call is appended, so a test sees every range and position in call order, repeats included.
struct RecordingProgress : platform::ProgressSink {
    std::vector<uint64_t> ranges;
    std::vector<uint64_t> positions;
    void setRange(uint64_t high) override { ranges.push_back(high); }
    void setPosition(uint64_t position) override { positions.push_back(position); }
};

struct RecordingStatus : platform::StatusSink {
    std::vector<std::wstring> texts;
    void setStatus(const std::wstring& text) override { texts.push_back(text); }
    // Returns an empty string before any status was set, so a test can call it at any time.
    std::wstring last() const { return texts.empty() ? std::wstring() : texts.back(); }
};

struct RecordingMessages : platform::MessageSink {
    struct Shown {
        std::wstring text;
        std::wstring caption;
        platform::MessageIcon icon;
        platform::MessageButtons buttons;
    };
    std::vector<Shown> shown;
    // Answers for Yes/No boxes, taken in order; Yes when none are left.
    std::deque<platform::MessageResult> answers;
    platform::MessageResult show(const std::wstring& text, const std::wstring& caption, platform::MessageIcon icon,
                                 platform::MessageButtons buttons) override {
        // Every box is recorded before it is answered. A box with only an Ok button always answers
        // Ok and takes nothing from `answers`. Any other buttons take the next queued answer, or
        // Yes once the queue is empty.
        shown.push_back({text, caption, icon, buttons});
        if (buttons == platform::MessageButtons::Ok) return platform::MessageResult::Ok;
        if (answers.empty()) return platform::MessageResult::Yes;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// A tree kept as a table of items; item 0 is the tree's own root.
struct RecordingTree : platform::TreeSink {
    struct Item {
        platform::TreeItem parent;
        std::wstring text;
        bool isFolder;
        uint64_t value;
        bool red = false;
        bool expanded = false;
    };
    std::map<platform::TreeItem, Item> items;
    std::vector<platform::TreeItem> order;  // insertion order
    // Ids start at 1, so 0 is free to stand for the root. clearTree leaves `next` as it is, so ids
    // given out after a clear never repeat earlier ones.
    platform::TreeItem next = 1;
    int clears = 0;

    platform::TreeItem insertItem(platform::TreeItem parent, const std::wstring& text, bool isFolder,
                                  uint64_t value) override {
        platform::TreeItem id = next++;
        items[id] = Item{parent, text, isFolder, value};
        order.push_back(id);
        return id;
    }
    // `items[]` adds a default Item for an id that was never inserted. That Item is not in
    // `order`, so childrenOf never lists it.
    void setItemRed(platform::TreeItem item) override { items[item].red = true; }
    void expandItem(platform::TreeItem item) override { items[item].expanded = true; }
    void clearTree() override {
        items.clear();
        order.clear();
        ++clears;
    }
    // Scans every inserted item and keeps those whose parent matches, in insertion order. Only
    // direct children are returned, and passing 0 gives the items inserted under the root.
    std::vector<platform::TreeItem> childrenOf(platform::TreeItem parent) const {
        std::vector<platform::TreeItem> out;
        for (auto id : order) {
            auto it = items.find(id);
            if (it != items.end() && it->second.parent == parent) out.push_back(id);
        }
        return out;
    }
};
