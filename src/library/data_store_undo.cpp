// The undo history: whole-library snapshots that share every unchanged list,
// node and record with the library, batches that fold many operations into
// one step, and the restore that follows an undo.
#include "library/data_store.h"

#include "library/json_io.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace sorvane {

namespace {

constexpr std::string_view kOpen = "open_categories";
constexpr std::string_view kSelected = "selected_category";

}  // namespace

// ---------------------------------------------------------------------------
// Batches

UndoBatch::UndoBatch(DataStore& store, const QString& label) : store_(&store)
{
    // The batch is one operation for the gate and the notices too.
    store.begin_change();
    if (store.batch_depth_ == 0) {
        store.push_undo(label);
        store.suppress_undo_ = true;
    }
    ++store.batch_depth_;
}

UndoBatch::UndoBatch(UndoBatch&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), exceptions_(other.exceptions_)
{
}

UndoBatch::~UndoBatch() noexcept(false)
{
    if (store_ != nullptr) {
        store_->close_batch(std::uncaught_exceptions() > exceptions_);
    }
}

void DataStore::close_batch(bool unwinding)
{
    --batch_depth_;
    if (batch_depth_ <= 0) {
        batch_depth_ = 0;
        suppress_undo_ = false;
    }
    end_change(unwinding);
}

UndoBatch DataStore::batch(const QString& label)
{
    return UndoBatch(*this, label);
}

// ---------------------------------------------------------------------------
// Recording

QString DataStore::label_text(const json::Object& record, std::string_view key)
{
    const json::Value* value = record.find(key);
    if (value == nullptr || value->is_null()) {
        return {};
    }
    const std::string text = value->is_string() ? value->as_string() : json::to_text(*value);
    return QString::fromStdString(text);
}

void DataStore::push_undo(const QString& label, const std::optional<CoalesceKey>& key)
{
    // An operation without a scope of its own still lets typed text in first.
    write_pending_edits();
    if (suppress_undo_) {
        return;
    }
    if (key && !undo_stack_.empty() && key == last_coalesce_key_) {
        return;
    }
    // Copying the two roots shares every list, node and record with the
    // library; the accessors that change them copy what is shared first.
    undo_stack_.push_back(UndoSnapshot{categories_, items_, label});
    last_coalesce_key_ = key;
    while (undo_stack_.size() > static_cast<std::size_t>(UNDO_LIMIT)) {
        undo_stack_.pop_front();
    }
}

std::optional<QString> DataStore::peek_undo_label() const
{
    if (undo_stack_.empty()) {
        return std::nullopt;
    }
    return undo_stack_.back().label;
}

// ---------------------------------------------------------------------------
// Restoring

std::optional<QString> DataStore::undo()
{
    // Typed text becomes a step of its own first, so the undo takes back
    // what the user just did rather than the step before it.
    const ChangeScope change(*this);
    if (undo_stack_.empty()) {
        return std::nullopt;
    }
    replaced_since_notice_ = true;
    UndoSnapshot snapshot = std::move(undo_stack_.back());
    undo_stack_.pop_back();
    last_coalesce_key_.reset();
    categories_ = std::move(snapshot.categories);
    items_ = std::move(snapshot.items);
    _rebuild_index();

    // Interface state is not part of a step; only what points at categories
    // that no longer exist is cleared.
    drop_gone_ui_references();

    save();
    return std::move(snapshot.label);
}

void DataStore::drop_gone_ui_references()
{
    json::Object& state = ui_state_.mut_object();
    if (json::Value* open = state.find_mut(kOpen); open != nullptr && open->is_array()) {
        const auto gone = [&](const json::Value& id) { return !id.is_string() || !has_category(id.as_string()); };
        if (std::any_of(open->as_array().begin(), open->as_array().end(), gone)) {
            json::Array& ids = open->mut_array();
            ids.erase(std::remove_if(ids.begin(), ids.end(), gone), ids.end());
        }
    }
    const json::Value* selected = state.find(kSelected);
    if (selected != nullptr && !selected->is_null() &&
        !(selected->is_string() && has_category(selected->as_string()))) {
        state.set(kSelected, json::Value());
    }
}

}  // namespace sorvane
