// Change notices and the pending-edits gate. Every operation opens a
// ChangeScope first: the gate writes edits held outside the library (typed
// text waiting for its timer) before the operation reads anything, and when
// the outermost scope closes the listeners hear what changed. What changed is
// worked out by comparing the library with the state the listeners last
// heard of, so an operation cannot describe its change wrongly, and a save
// outside any scope still reports whatever changed before it.
#include "library/data_store.h"

#include <QScopeGuard>

#include <exception>
#include <map>
#include <utility>

namespace sorvane {

// The listeners and writers of one store, shared with the subscriptions so
// that a subscription outliving its store ends quietly.
struct StoreRegistry {
    int next_id = 1;
    std::map<int, std::shared_ptr<DataStore::ChangeListener>> listeners;
    std::map<int, std::shared_ptr<std::function<void()>>> writers;

    void remove(int id)
    {
        listeners.erase(id);
        writers.erase(id);
    }
};

namespace {

template <typename Map>
std::vector<int> ids_of(const Map& registrations)
{
    std::vector<int> ids;
    ids.reserve(registrations.size());
    for (const auto& entry : registrations) {
        ids.push_back(entry.first);
    }
    return ids;
}

}  // namespace

// ---------------------------------------------------------------------------
// Subscriptions

StoreSubscription::StoreSubscription(StoreSubscription&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0))
{
}

StoreSubscription& StoreSubscription::operator=(StoreSubscription&& other) noexcept
{
    if (this != &other) {
        reset();
        registry_ = std::move(other.registry_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

StoreSubscription::~StoreSubscription()
{
    reset();
}

void StoreSubscription::reset() noexcept
{
    if (const std::shared_ptr<StoreRegistry> registry = registry_.lock()) {
        registry->remove(id_);
    }
    registry_.reset();
    id_ = 0;
}

std::shared_ptr<StoreRegistry> DataStore::new_registry()
{
    return std::make_shared<StoreRegistry>();
}

StoreSubscription DataStore::subscribe(ChangeListener listener)
{
    const int id = registry_->next_id++;
    registry_->listeners.emplace(id, std::make_shared<ChangeListener>(std::move(listener)));
    return StoreSubscription(registry_, id);
}

StoreSubscription DataStore::add_pending_edits_writer(std::function<void()> writer)
{
    const int id = registry_->next_id++;
    registry_->writers.emplace(id, std::make_shared<std::function<void()>>(std::move(writer)));
    return StoreSubscription(registry_, id);
}

// ---------------------------------------------------------------------------
// The gate

void DataStore::write_pending_edits()
{
    // Inside an operation the edits were written when it opened; a writer's
    // own operation must not call the writers again.
    if (writing_pending_ || change_depth_ > 0 || registry_->writers.empty()) {
        return;
    }
    writing_pending_ = true;
    const auto done = qScopeGuard([this] { writing_pending_ = false; });
    // A writer may end registrations while it runs: each is looked up again before its turn.
    for (const int id : ids_of(registry_->writers)) {
        if (const auto found = registry_->writers.find(id); found != registry_->writers.end()) {
            const std::shared_ptr<std::function<void()>> writer = found->second;
            (*writer)();
        }
    }
}

// ---------------------------------------------------------------------------
// Scopes and notices

DataStore::ChangeScope::ChangeScope(DataStore& store) : store_(store), exceptions_(std::uncaught_exceptions())
{
    store_.begin_change();
}

DataStore::ChangeScope::~ChangeScope() noexcept(false)
{
    store_.end_change(std::uncaught_exceptions() > exceptions_);
}

void DataStore::begin_change()
{
    if (change_depth_ == 0) {
        write_pending_edits();
    }
    ++change_depth_;
}

void DataStore::end_change(bool unwinding)
{
    if (--change_depth_ > 0) {
        return;
    }
    change_depth_ = 0;
    if (!unwinding) {
        notify_changes();
        return;
    }
    // The operation failed part way (a save that did not reach the disk):
    // the panes still follow what the library now holds, and the failure
    // itself is what reaches the caller.
    try {
        notify_changes();
    } catch (...) {
    }
}

void DataStore::notify_changes()
{
    if (change_depth_ > 0) {
        return;
    }
    const bool replaced = std::exchange(replaced_since_notice_, false);
    if (registry_->listeners.empty()) {
        notified_categories_ = categories_;
        notified_items_ = items_;
        return;
    }
    LibraryChange change = LibraryChange::between(notified_categories_, notified_items_, categories_, items_);
    change.replaced = replaced;
    // Taken before anyone hears of it: a listener's own operation reports
    // only what it changes itself.
    notified_categories_ = categories_;
    notified_items_ = items_;
    if (change.empty()) {
        return;
    }
    // A listener may end registrations (a pane that goes): each is looked up again before its turn.
    for (const int id : ids_of(registry_->listeners)) {
        if (const auto found = registry_->listeners.find(id); found != registry_->listeners.end()) {
            const std::shared_ptr<ChangeListener> listener = found->second;
            (*listener)(change);
        }
    }
}

}  // namespace sorvane
