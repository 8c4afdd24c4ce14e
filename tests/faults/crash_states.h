#pragma once

#include "library/json_value.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The deterministic chain of library states written by the crash test: state
// k is state k-1 with one more step applied. The saving child and the checking
// parent both run these steps, so the parent knows the exact bytes of every
// state without trusting what the child wrote.
namespace sorvane::crash_states {

// The writable item list of a category id.
using ListOf = std::function<json::Array&(std::string_view category_id)>;

// How many records step k appends (every tenth step) and step k + 5 removes again.
inline std::size_t batch_size(long k)
{
    return static_cast<std::size_t>(100 + (k * 13) % 400);
}

// A prompt that names its state and whose length changes from state to state,
// so a file that mixes two states, or stops short, differs from both.
inline std::string marker(long k)
{
    return "crash state " + std::to_string(k) + " " +
           std::string(static_cast<std::size_t>((k * 131) % 4000), static_cast<char>('a' + k % 26));
}

// Turns state k-1 into state k (k >= 1). `categories` are the keys of the
// items map in file order; it must not be empty.
inline void apply_step(long k, const std::vector<std::string>& categories, const ListOf& list_of)
{
    const std::size_t n = categories.size();
    if (k % 10 == 0) {
        json::Array& list = list_of(categories[static_cast<std::size_t>(k / 10) % n]);
        const std::size_t count = batch_size(k);
        for (std::size_t j = 0; j < count; ++j) {
            json::Object record;
            record.set("id", json::Value("crash-" + std::to_string(k) + "-" + std::to_string(j)));
            record.set("title", json::Value("added in state " + std::to_string(k)));
            record.set("text", json::Value(marker(k + static_cast<long>(j))));
            record.set("neg", json::Value(""));
            record.set("note", json::Value(""));
            record.set("image", json::Value(""));
            list.push_back(json::Value(std::move(record)));
        }
        return;
    }
    if (k % 10 == 5 && k >= 10) {
        json::Array& list = list_of(categories[static_cast<std::size_t>((k - 5) / 10) % n]);
        const std::size_t count = std::min(list.size(), batch_size(k - 5));
        list.erase(list.end() - static_cast<std::ptrdiff_t>(count), list.end());
        return;
    }
    json::Array& list = list_of(categories[static_cast<std::size_t>(k * 7) % n]);
    if (list.empty()) {
        return;
    }
    json::Value& record = list[static_cast<std::size_t>(k * 7919) % list.size()];
    record.mut_object().set("text", json::Value(marker(k)));
}

}  // namespace sorvane::crash_states
