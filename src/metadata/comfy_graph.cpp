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

std::optional<GenerationData> read_graph(const Graph& graph)
{
    Tracer tracer(graph);
    UniqueTexts positive;
    UniqueTexts negative;
    const Node* first = nullptr;
    for (const std::string& id : graph.order) {
        const Node& node = graph.nodes.at(id);
        const std::optional<Link> pos = input_link(node, "positive");
        const std::optional<Link> cond =
            contains(node.type, "Guider") ? input_link(node, "conditioning") : std::nullopt;
        const std::optional<Link> neg = input_link(node, "negative");
        if (!is_sampler(node) || !(pos || cond || neg)) {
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

// Link id → where it comes from, from either form of the links table.
std::unordered_map<std::string, Link> workflow_links(const json::Value& workflow)
{
    std::unordered_map<std::string, Link> links;
    const json::Value* table = workflow.as_object().find("links");
    for (const json::Value& link : table != nullptr ? table->as_array() : json::Array()) {
        if (link.is_array() && link.as_array().size() >= 3) {
            const json::Array& row = link.as_array();
            links[id_text(row[0])] = Link{id_text(row[1]), slot_of(row[2]).value_or(-1)};
        } else if (const json::Value* origin = link.as_object().find("origin_id")) {
            const json::Value* id = link.as_object().find("id");
            const json::Value* slot = link.as_object().find("origin_slot");
            links[id != nullptr ? id_text(*id) : std::string()] =
                Link{id_text(*origin), slot != nullptr ? slot_of(*slot).value_or(-1) : 0};
        }
    }
    return links;
}

Node workflow_node(const json::Object& object, const std::unordered_map<std::string, Link>& links)
{
    Node node;
    const json::Value* type = object.find("type");
    node.type = type != nullptr ? type->as_string() : std::string();
    bool linked_text = false;
    const json::Value* inputs = object.find("inputs");
    for (const json::Value& input : inputs != nullptr ? inputs->as_array() : json::Array()) {
        const json::Value* name = input.as_object().find("name");
        const json::Value* link = input.as_object().find("link");
        const auto found = link != nullptr ? links.find(id_text(*link)) : links.end();
        if (name != nullptr && found != links.end()) {
            node.inputs.emplace_back(name->as_string(), link_value(found->second.node, found->second.slot));
            linked_text = linked_text || text_input(name->as_string());
        }
    }
    const json::Value* widgets = object.find("widgets_values");
    int strings = 0;
    for (const json::Value& widget : widgets != nullptr && !linked_text ? widgets->as_array() : json::Array()) {
        if (widget.is_string()) {
            node.inputs.emplace_back(strings == 0 ? std::string("text") : "text" + std::to_string(strings), widget);
            ++strings;
        }
    }
    return node;
}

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
    const std::unordered_map<std::string, Link> links = workflow_links(workflow);
    const json::Value* nodes = workflow.as_object().find("nodes");
    Graph graph;
    for (const json::Value& node : nodes != nullptr ? nodes->as_array() : json::Array()) {
        const json::Value* id = node.as_object().find("id");
        if (id != nullptr) {
            add_node(graph, id_text(*id), workflow_node(node.as_object(), links));
        }
    }
    std::optional<GenerationData> data = read_graph(graph);
    if (data) {
        data->settings.clear();  // widget values carry no names to label them with
    }
    return data;
}

}  // namespace sorvane::metadata
