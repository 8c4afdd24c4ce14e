#pragma once

#include "library/json_value.h"
#include "metadata/generation_data.h"

#include <optional>

// ComfyUI graphs. The prompt sits in text-encode nodes; which of them are
// the positive and the negative prompt follows from the samplers' inputs,
// traced back through conditioning nodes (combining, areas, guidance, control
// nets) and, for the text itself, through nodes that produce strings. A graph
// without a known sampler is traced from any node that takes a positive or
// negative conditioning (a detailer, a custom sampler).
namespace sorvane::metadata {

// Most node visits one graph may cost; a graph that needs more gives nothing.
inline constexpr int MAX_GRAPH_STEPS = 200000;

// The API graph of the `prompt` field: node id → {class_type, inputs}, where
// an input taken from another node is [node id, output index].
std::optional<GenerationData> read_comfy_prompt(const json::Value& graph);

// The editor's graph of the `workflow` field: nodes with typed inputs and
// widget values, joined by a table of links. Subgraphs (the editor's
// `definitions.subgraphs`) are followed into and out of, as ComfyUI
// flattens them before it runs a graph.
std::optional<GenerationData> read_comfy_workflow(const json::Value& workflow);

}  // namespace sorvane::metadata
