#pragma once

#include "completion/completion.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTreeWidget>

#include <cstdint>
#include <vector>

class QPlainTextEdit;

class QKeyEvent;

// The list of offers under the insertion cursor of a prompt field while the
// user types. It is a window of its own that never takes the focus: the
// field keeps it, and the keys that work the list (Up, Down, Tab, Enter,
// Esc) are taken from the field's key presses only while the list shows.
namespace sorvane {

class CompletionPopup final : public QObject {
    Q_OBJECT

public:
    // Offers completions in `field` (which owns the pop-up) from the window's completion service.
    explicit CompletionPopup(QPlainTextEdit* field);
    ~CompletionPopup() override;
    Q_DISABLE_COPY_MOVE(CompletionPopup)

    // The list window; nullptr until it first shows.
    QTreeWidget* list() const { return list_; }
    bool is_open() const;
    // The offers shown, in their order.
    const std::vector<completion::Completion>& offers() const { return offers_; }

    // Looks the piece under the cursor up again: shows, updates or hides the list.
    void refresh();
    // Writes the offer at `row` into the field in place of the piece, as one undo step.
    void accept(int row);
    void close();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool on_key(QKeyEvent* event);
    void schedule_refresh();
    bool composing() const;
    void ensure_list();
    void show_offers();
    void accept_wildcard(const QString& text, const QString& reference);
    void fill();
    void place();
    void move_current(int step);

    QPlainTextEdit* field_;
    QPointer<QTreeWidget> list_;
    QPointer<QWidget> watched_window_;
    QPoint anchor_;  // where the field was on the screen when the list was placed
    std::vector<completion::Completion> offers_;
    bool composing_ = false;
    bool wildcards_ = false;  // the offers are wildcard names
    bool refresh_pending_ = false;
};

// A count as the list shows it: "950", "1.5k", "12k", "6.0M".
QString short_count(std::int64_t count);

}  // namespace sorvane
