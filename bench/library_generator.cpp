/*
 * Builds the prompts.json text of a synthetic library from one Mersenne Twister seeded with
 * `seed`, so every random choice is drawn in a fixed order. Categories come first: one per 50
 * items, at least one. They are nested up to three levels deep through a stack of parent pointers.
 * Items follow, dealt round-robin over the categories in the order they were created. Texts are
 * comma-joined picks from a fixed word list, ids are random hex strings, and an empty ui_state
 * completes the root object before it is serialised.
 */
#include "library_generator.h"

#include "library/json_io.h"

#include <random>
#include <vector>

namespace sorvane::bench {

namespace {

// Built once on first call and shared by every phrase.
const std::vector<std::string>& words()
{
    static const std::vector<std::string> list{
        "masterpiece", "best quality", "ultra detailed", "1girl", "solo", "looking at viewer", "smile",
        "long hair", "blue eyes", "cinematic lighting", "depth of field", "bokeh", "golden hour",
        "dramatic sky", "city street", "rain", "neon lights", "reflections", "(detailed face:1.2)",
        "<lora:add_detail:0.5>", "watercolor", "oil painting", "by greg rutkowski", "8k", "sharp focus",
        "桜", "夕焼け", "着物", "和風", "猫耳", "制服", "夜景", "背景ぼかし", "光の粒", "水彩画風"};
    return list;
}

// Draws a word count uniformly in [min_words, max_words], then that many words with repeats
// allowed, joined by ", ".
std::string phrase(std::mt19937& rng, int min_words, int max_words)
{
    const auto& list = words();
    std::uniform_int_distribution<int> count(min_words, max_words);
    std::uniform_int_distribution<std::size_t> pick(0, list.size() - 1);
    std::string text;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += list[pick(rng)];
    }
    return text;
}

// Each character takes the generator's next value modulo 16, so two ids can coincide.
std::string hex_id(std::mt19937& rng, int length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < length; ++i) {
        id.push_back(kHex[rng() % 16]);
    }
    return id;
}

}  // namespace

std::string generate_library(int items, unsigned seed)
{
    std::mt19937 rng(seed);
    // With 120 items this gives 2 categories; with 30 items, 1.
    const int category_count = std::max(1, items / 50);
    std::vector<std::string> ids;
    json::Array top;
    // Categories in groups: a top-level node, its children, and grandchildren.
    std::vector<json::Value*> parents;
    for (int i = 0; i < category_count; ++i) {
        json::Object node;
        const std::string id = hex_id(rng, 8);
        ids.push_back(id);
        node.set("id", json::Value(id));
        node.set("name", json::Value(phrase(rng, 1, 2)));
        node.set("children", json::make_array());
        // Cycles every seven categories: i=0 is top-level, i=1..3 are its children, i=4..6 are
        // grandchildren under the child made at i=3, and i=7 starts a new top-level node.
        const int level = i % 7 == 0 ? 0 : (i % 7 < 4 ? 1 : 2);
        if (level == 0 || parents.empty()) {
            top.emplace_back(std::move(node));
            parents.assign(1, &top.back());
        } else {
            // parents holds the chain from the current top node down; a level-2 node that comes
            // before any level-1 node falls back to the deepest entry held.
            json::Value* parent = parents[std::min<std::size_t>(parents.size() - 1, static_cast<std::size_t>(level - 1))];
            json::Array& children = parent->mut_object().find_mut("children")->mut_array();
            children.emplace_back(std::move(node));
            // Trims the chain to this node's depth and pushes the node, so the next sibling or
            // child finds its parent.
            parents.resize(static_cast<std::size_t>(level));
            parents.push_back(&children.back());
        }
    }
    json::Object item_map;
    for (int i = 0; i < items; ++i) {
        // Item i goes to the (i mod count)-th category created, so with 3 categories items 0, 3
        // and 6 share the first.
        const std::string& category = ids[static_cast<std::size_t>(i % category_count)];
        json::Object record;
        record.set("id", json::Value(hex_id(rng, 10)));
        record.set("title", json::Value(phrase(rng, 1, 3)));
        record.set("text", json::Value(phrase(rng, 12, 40)));
        record.set("neg", json::Value(phrase(rng, 3, 12)));
        record.set("note", json::Value(i % 5 == 0 ? phrase(rng, 2, 6) : std::string()));
        record.set("image", json::Value(i % 20 == 0 ? "images/" + hex_id(rng, 10) + ".png" : std::string()));
        // A category's array is made when its first item arrives, so a category without items gets
        // no key.
        json::Value* list = item_map.find_mut(category);
        if (list == nullptr) {
            item_map.set(category, json::make_array());
            list = item_map.find_mut(category);
        }
        list->mut_array().emplace_back(std::move(record));
    }
    json::Object ui;
    ui.set("open_categories", json::make_array());
    ui.set("selected_category", json::Value());
    ui.set("tray", json::Value(""));
    ui.set("neg_tray", json::Value(""));
    ui.set("move_lock", json::Value::boolean(false));
    json::Object root;
    root.set("categories", json::Value(std::move(top)));
    root.set("items", json::Value(std::move(item_map)));
    root.set("ui_state", json::Value(std::move(ui)));
    return json::to_text(json::Value(std::move(root)));
}

}  // namespace sorvane::bench
