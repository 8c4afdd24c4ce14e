// Tracing ComfyUI graphs from the samplers back to the prompt texts. Both
// graph forms become one table of nodes whose linked inputs are
// [node id, output index] pairs; the walk over it is iterative, remembers
// what it has seen (graphs may hold cycles) and stops after MAX_GRAPH_STEPS.
#include "metadata/comfy_graph.h"

#include "library/json_io.h"

#include <QSet>
#include <QStringList>

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::metadata {

namespace {

struct Link {
    std::string node;
    std::int64_t slot = 0;
};

struct Node {
    std::string type;
    std::vector<std::pair<std::string, json::Value>> inputs;
};

struct Graph {
    std::unordered_map<std::string, Node> nodes;
    std::vector<std::string> order;
};

std::string id_text(const json::Value& value)
{
    if (value.is_string()) {
        return value.as_string();
    }
    return value.is_number() ? json::number_text(value) : std::string();
}

// An output index: a whole number; a fraction or anything else is none
// (and a huge one cannot overflow a conversion).
std::optional<std::int64_t> slot_of(const json::Value& value)
{
    const json::Value::Type type = value.type();
    if (type == json::Value::Type::Int || type == json::Value::Type::UInt) {
        return value.as_int();
    }
    return std::nullopt;
}

std::optional<Link> as_link(const json::Value& value)
{
    const json::Array& pair = value.as_array();
    if (pair.size() != 2 || !(pair[0].is_string() || pair[0].is_number()) || !slot_of(pair[1])) {
        return std::nullopt;
    }
    return Link{id_text(pair[0]), *slot_of(pair[1])};
}

json::Value link_value(const std::string& node, std::int64_t slot)
{
    return json::Value(json::Array{json::Value(node), json::Value::integer(slot)});
}

std::optional<Link> input_link(const Node& node, std::string_view name)
{
    for (const auto& [key, value] : node.inputs) {
        if (key == name) {
            return as_link(value);
        }
    }
    return std::nullopt;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Inputs that carry prompt text into an encoder or a string node.
bool text_input(std::string_view name)
{
    return name.starts_with("text") || name.starts_with("string") || name.starts_with("prompt") || name == "value" ||
        name == "clip_l" || name == "t5xxl";
}

bool is_encoder(const Node& node)
{
    return contains(node.type, "TextEncode") ||
        (input_link(node, "clip") && std::any_of(node.inputs.begin(), node.inputs.end(), [](const auto& input) {
               return text_input(input.first);
           }));
}

// Texts in first-seen order, each once, trimmed, empty ones left out.
class UniqueTexts {
public:
    void add(const QString& text)
    {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty() && !seen_.contains(trimmed)) {
            seen_.insert(trimmed);
            list_ << trimmed;
        }
    }
    void add(const QStringList& texts)
    {
        for (const QString& text : texts) {
            add(text);
        }
    }
    const QStringList& list() const { return list_; }

private:
    QStringList list_;
    QSet<QString> seen_;
};

// How many string nodes deep a text is followed.
constexpr int MAX_STRING_DEPTH = 64;

class Tracer {
public:
    explicit Tracer(const Graph& graph) : graph_(graph) { }

    bool exhausted() const { return steps_ > MAX_GRAPH_STEPS; }

    // The encoder texts that feed a conditioning link, in input order.
    QStringList conditioning_texts(const Link& start)
    {
        UniqueTexts texts;
        std::vector<Link> stack{start};
        std::set<std::pair<std::string, std::int64_t>> seen;
        while (!stack.empty() && step()) {
            const Link link = stack.back();
            stack.pop_back();
            const Node* node = find(link.node);
            if (node == nullptr || !seen.insert({link.node, link.slot}).second) {
                continue;
            }
            if (is_encoder(*node)) {
                texts.add(encoder_texts(*node));
                continue;
            }
            const std::vector<Link> next = upstream(*node, link.slot);
            stack.insert(stack.end(), next.rbegin(), next.rend());
        }
        return texts.list();
    }

private:
    bool step() { return ++steps_ <= MAX_GRAPH_STEPS; }

    const Node* find(const std::string& id) const
    {
        const auto it = graph_.nodes.find(id);
        return it == graph_.nodes.end() ? nullptr : &it->second;
    }

    // Where a conditioning node takes its conditioning from. A node with
    // both a positive and a negative input passes them on as its outputs 0
    // and 1; a node with one linked input (a reroute) passes that one on.
    static std::vector<Link> upstream(const Node& node, std::int64_t slot)
    {
        const std::optional<Link> positive = input_link(node, "positive");
        const std::optional<Link> negative = input_link(node, "negative");
        if (positive && negative) {
            return slot == 0 ? std::vector<Link>{*positive}
                : slot == 1  ? std::vector<Link>{*negative}
                             : std::vector<Link>{};
        }
        std::vector<Link> conditioning;
        std::vector<Link> linked;
        for (const auto& [name, value] : node.inputs) {
            if (const std::optional<Link> link = as_link(value)) {
                linked.push_back(*link);
                if (QString::fromStdString(name).contains(u"conditioning"_s, Qt::CaseInsensitive)) {
                    conditioning.push_back(*link);
                }
            }
        }
        if (conditioning.empty() && linked.size() == 1) {
            return linked;
        }
        return conditioning;
    }

    QStringList encoder_texts(const Node& node)
    {
        QStringList texts;
        for (const auto& [name, value] : node.inputs) {
            if (!text_input(name)) {
                continue;
            }
            if (value.is_string()) {
                texts << QString::fromStdString(value.as_string());
            } else if (const std::optional<Link> link = as_link(value)) {
                texts << string_value(*link);
            }
        }
        return texts;
    }

    // The text a string-producing node chain gives: its text inputs in
    // order, those taken from other nodes followed there, ", "-joined.
    QString string_value(const Link& link)
    {
        QStringList parts;
        std::set<std::string> path;
        collect_strings(link, 0, path, parts);
        return parts.join(u", "_s);
    }

    void collect_strings(const Link& link, int depth, std::set<std::string>& path, QStringList& parts)
    {
        const Node* node = find(link.node);
        if (node == nullptr || depth > MAX_STRING_DEPTH || !step() || !path.insert(link.node).second) {
            return;
        }
        for (const auto& [name, value] : node->inputs) {
            if (!text_input(name)) {
                continue;
            }
            if (value.is_string() && !value.as_string().empty()) {
                parts << QString::fromStdString(value.as_string());
            } else if (const std::optional<Link> next = as_link(value)) {
                collect_strings(*next, depth + 1, path, parts);
            }
        }
        path.erase(link.node);
    }

    const Graph& graph_;
    int steps_ = 0;
};

bool is_sampler(const Node& node)
{
    return contains(node.type, "Sampler") || contains(node.type, "Guider");
}

// The sampler's own values (seed, steps, cfg, sampler, scheduler, denoise)
// and the checkpoint of the graph.
QString graph_settings(const Graph& graph, const Node& sampler)
{
    QStringList parts;
    for (const auto& [name, value] : sampler.inputs) {
        if (value.is_number() || (value.is_string() && !text_input(name))) {
            parts << QString::fromStdString(name + ": " +
                                            (value.is_string() ? value.as_string() : json::number_text(value)));
        }
    }
    for (const std::string& id : graph.order) {
        for (const auto& [name, value] : graph.nodes.at(id).inputs) {
            if ((name == "ckpt_name" || name == "unet_name") && value.is_string()) {
                parts << u"model: "_s + QString::fromStdString(value.as_string());
                return parts.join(u", "_s);
            }
        }
    }
    return parts.join(u", "_s);
}

// Traces the positive and negative inputs of every node that `counts`, in
// graph order; returns the first such node with a conditioning input.
const Node* trace_samplers(const Graph& graph, Tracer& tracer, bool (*counts)(const Node&), UniqueTexts& positive,
                           UniqueTexts& negative)
{
    const Node* first = nullptr;
    for (const std::string& id : graph.order) {
        const Node& node = graph.nodes.at(id);
        const std::optional<Link> pos = input_link(node, "positive");
        const std::optional<Link> cond =
            contains(node.type, "Guider") ? input_link(node, "conditioning") : std::nullopt;
        const std::optional<Link> neg = input_link(node, "negative");
        if (!counts(node) || !(pos || cond || neg)) {
            continue;
        }
        first = first != nullptr ? first : &node;
        if (pos || cond) {
            positive.add(tracer.conditioning_texts(pos ? *pos : *cond));
        }
        if (neg) {
            negative.add(tracer.conditioning_texts(*neg));
        }
    }
    return first;
}

// Any node: a graph whose sampler is of a kind not known here (a detailer,
// an upscaler that samples, a custom node) still has a node that takes the
// positive and negative conditioning.
bool any_node(const Node& /*node*/)
{
    return true;
}

std::optional<GenerationData> read_graph(const Graph& graph)
{
    Tracer tracer(graph);
    UniqueTexts positive;
    UniqueTexts negative;
    const Node* first = trace_samplers(graph, tracer, is_sampler, positive, negative);
    if (first == nullptr) {
        first = trace_samplers(graph, tracer, any_node, positive, negative);
    }
    if (first == nullptr || tracer.exhausted() || (positive.list().isEmpty() && negative.list().isEmpty())) {
        return std::nullopt;
    }
    return GenerationData{u"ComfyUI"_s, positive.list().join(u'\n'), negative.list().join(u'\n'),
                          graph_settings(graph, *first)};
}

void add_node(Graph& graph, std::string id, Node node)
{
    if (graph.nodes.emplace(id, std::move(node)).second) {
        graph.order.push_back(std::move(id));
    }
}

// How deep subgraphs are followed into subgraphs.
constexpr int MAX_SUBGRAPH_DEPTH = 32;
// The ids the editor gives a subgraph's own input and output ends.
constexpr std::string_view SUBGRAPH_INPUTS = "-10";
constexpr std::string_view SUBGRAPH_OUTPUTS = "-20";

// A link of the editor's graph: from a node's output to a node's input.
struct WorkflowLink {
    std::string origin;
    std::int64_t origin_slot = 0;
    std::string target;
    std::int64_t target_slot = 0;
};

const json::Array& no_values()
{
    static const json::Array none;
    return none;
}

// The array member `key` of an object; an empty one when the object (or the member) is missing.
const json::Array& member_array(const json::Object* object, std::string_view key)
{
    const json::Value* value = object != nullptr ? object->find(key) : nullptr;
    return value != nullptr ? value->as_array() : no_values();
}

// Link id → its ends, from either form of the links table.
std::unordered_map<std::string, WorkflowLink> workflow_links(const json::Object& level)
{
    std::unordered_map<std::string, WorkflowLink> links;
    for (const json::Value& link : member_array(&level, "links")) {
        if (link.is_array() && link.as_array().size() >= 3) {
            const json::Array& row = link.as_array();
            links[id_text(row[0])] = WorkflowLink{id_text(row[1]), slot_of(row[2]).value_or(-1),
                                                  row.size() > 3 ? id_text(row[3]) : std::string(),
                                                  row.size() > 4 ? slot_of(row[4]).value_or(-1) : -1};
        } else if (const json::Value* origin = link.as_object().find("origin_id")) {
            const json::Object& object = link.as_object();
            const json::Value* id = object.find("id");
            const json::Value* slot = object.find("origin_slot");
            const json::Value* target = object.find("target_id");
            const json::Value* target_slot = object.find("target_slot");
            links[id != nullptr ? id_text(*id) : std::string()] =
                WorkflowLink{id_text(*origin), slot != nullptr ? slot_of(*slot).value_or(-1) : 0,
                             target != nullptr ? id_text(*target) : std::string(),
                             target_slot != nullptr ? slot_of(*target_slot).value_or(-1) : -1};
        }
    }
    return links;
}

// One graph of a workflow, read once: the main graph or a subgraph's definition.
struct Level {
    std::vector<const json::Object*> nodes;
    std::unordered_map<std::string, const json::Object*> by_id;
    std::unordered_map<std::string, WorkflowLink> links;
};

Level read_level(const json::Object& object)
{
    Level level;
    level.links = workflow_links(object);
    for (const json::Value& node : member_array(&object, "nodes")) {
        if (const json::Value* id = node.as_object().find("id")) {
            level.nodes.push_back(&node.as_object());
            level.by_id.emplace(id_text(*id), &node.as_object());
        }
    }
    return level;
}

std::string type_of(const json::Object& node)
{
    const json::Value* type = node.find("type");
    return type != nullptr ? type->as_string() : std::string();
}

// The editor's graph as one table of nodes. A node that stands for a
// subgraph is replaced by the subgraph's own nodes (their ids prefixed by
// the path of such nodes), and links into and out of it are followed
// through, as ComfyUI itself does before it runs a graph.
class WorkflowReader {
public:
    explicit WorkflowReader(const json::Object& workflow) : main_(read_level(workflow))
    {
        const json::Value* definitions = workflow.find("definitions");
        for (const json::Value& subgraph :
             member_array(definitions != nullptr ? &definitions->as_object() : nullptr, "subgraphs")) {
            if (const json::Value* id = subgraph.as_object().find("id")) {
                subgraphs_.emplace(id_text(*id), read_level(subgraph.as_object()));
            }
        }
    }

    Graph read()
    {
        Graph graph;
        add_nodes(graph, Scope{&main_, std::string(), nullptr, nullptr}, 0);
        return graph;
    }

private:
    // One place of a level in the flat graph: which subgraph node it stands
    // for, inside which scope.
    struct Scope {
        const Level* level;
        std::string prefix;
        const Scope* outer;
        const json::Object* node;
    };

    const Level* subgraph_of(const json::Object& node) const
    {
        const auto it = subgraphs_.find(type_of(node));
        return it == subgraphs_.end() ? nullptr : &it->second;
    }

    Scope inner(const Scope& scope, const std::string& id, const json::Object& node, const Level& level) const
    {
        return Scope{&level, scope.prefix + id + ':', &scope, &node};
    }

    bool step() { return ++steps_ <= MAX_GRAPH_STEPS; }

    void add_nodes(Graph& graph, const Scope& scope, int depth)
    {
        for (const json::Object* node : scope.level->nodes) {
            const std::string id = id_text(*node->find("id"));
            if (const Level* level = subgraph_of(*node)) {
                if (depth < MAX_SUBGRAPH_DEPTH) {
                    add_nodes(graph, inner(scope, id, *node, *level), depth + 1);
                }
                continue;
            }
            add_node(graph, scope.prefix + id, node_of(*node, scope));
        }
    }

    // Where the link `link_id` of a scope really starts, through subgraph ends.
    std::optional<Link> resolve(const Scope& scope, const std::string& link_id, int depth)
    {
        const auto it = scope.level->links.find(link_id);
        if (it == scope.level->links.end()) {
            return std::nullopt;
        }
        return resolve_origin(scope, it->second.origin, it->second.origin_slot, depth);
    }

    std::optional<Link> resolve_origin(const Scope& scope, const std::string& origin, std::int64_t slot, int depth)
    {
        if (depth > MAX_SUBGRAPH_DEPTH || !step()) {
            return std::nullopt;
        }
        if (origin == SUBGRAPH_INPUTS) {
            // The subgraph's input `slot`: whatever feeds that input of its node outside.
            const json::Array& inputs = member_array(scope.node, "inputs");
            if (scope.outer == nullptr || slot < 0 || slot >= static_cast<std::int64_t>(inputs.size())) {
                return std::nullopt;
            }
            const json::Value* link = inputs[static_cast<std::size_t>(slot)].as_object().find("link");
            return link != nullptr ? resolve(*scope.outer, id_text(*link), depth + 1) : std::nullopt;
        }
        const auto found = scope.level->by_id.find(origin);
        const Level* level = found != scope.level->by_id.end() ? subgraph_of(*found->second) : nullptr;
        if (level == nullptr) {
            return Link{scope.prefix + origin, slot};
        }
        // A subgraph's output `slot`: the link inside that carries it out.
        const Scope within = inner(scope, origin, *found->second, *level);
        for (const auto& [id, link] : level->links) {
            if (link.target == SUBGRAPH_OUTPUTS && link.target_slot == slot) {
                return resolve_origin(within, link.origin, link.origin_slot, depth + 1);
            }
        }
        return std::nullopt;
    }

    // A node with its linked inputs, then its widget texts as "text", "text1", ...
    // (widget values carry no names); a node whose text comes over a link
    // keeps only that, its widget value being stale.
    Node node_of(const json::Object& object, const Scope& scope)
    {
        Node node;
        node.type = type_of(object);
        bool linked_text = false;
        for (const json::Value& input : member_array(&object, "inputs")) {
            const json::Value* name = input.as_object().find("name");
            const json::Value* link = input.as_object().find("link");
            if (name == nullptr || link == nullptr || link->is_null()) {
                continue;
            }
            if (const std::optional<Link> from = resolve(scope, id_text(*link), 0)) {
                node.inputs.emplace_back(name->as_string(), link_value(from->node, from->slot));
                linked_text = linked_text || text_input(name->as_string());
            }
        }
        int strings = 0;
        for (const json::Value& widget : linked_text ? no_values() : member_array(&object, "widgets_values")) {
            if (widget.is_string()) {
                node.inputs.emplace_back(strings == 0 ? std::string("text") : "text" + std::to_string(strings), widget);
                ++strings;
            }
        }
        return node;
    }

    Level main_;
    std::unordered_map<std::string, Level> subgraphs_;
    int steps_ = 0;
};

}  // namespace

std::optional<GenerationData> read_comfy_prompt(const json::Value& prompt)
{
    Graph graph;
    for (const auto& [id, value] : prompt.as_object()) {
        const json::Value* type = value.as_object().find("class_type");
        const json::Value* inputs = value.as_object().find("inputs");
        if (type == nullptr || !type->is_string() || inputs == nullptr) {
            continue;
        }
        Node node{type->as_string(), {}};
        for (const auto& [name, input] : inputs->as_object()) {
            node.inputs.emplace_back(name, input);
        }
        add_node(graph, id, std::move(node));
    }
    return read_graph(graph);
}

std::optional<GenerationData> read_comfy_workflow(const json::Value& workflow)
{
    std::optional<GenerationData> data = read_graph(WorkflowReader(workflow.as_object()).read());
    if (data) {
        data->settings.clear();  // widget values carry no names to label them with
    }
    return data;
}

}  // namespace sorvane::metadata
