#pragma once

#include "library/data_store.h"
#include "metadata/generation_data.h"

#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace sorvane {

class GenerationDataView;
class PromptProblemHighlighter;
class PromptTextEdit;

// The right-hand pane: the current item's prompt, negative prompt and note in
// three fields that write themselves back 300 ms after the last keystroke, the
// item's image preview, buttons for registering, editing, renaming, deleting,
// copying and sending prompts to the trays, and the empty area that the main
// window fills with the two trays.
class DetailPanel final : public QWidget {
    Q_OBJECT

public:
    using GetSelectedCategory = std::function<std::optional<std::string>()>;
    using GetSelectedItems = std::function<std::vector<ItemRef>()>;
    using TrayAddCallback = std::function<void(const QString& prompt)>;
    using BulkDeleteCallback = std::function<void(const std::vector<ItemRef>& refs)>;

    // Quiet time in ms between the last change of a field and its write.
    static constexpr int _save_delay_ms = 300;

    // Builds the pane on ds; the callbacks reach the category tree and the item list.
    // The pane follows the library's changes and hands it the typed text
    // whenever the library is about to change or be saved.
    DetailPanel(QWidget* parent, DataStore& ds, GetSelectedCategory get_selected_category,
                GetSelectedItems get_selected_items = {});
    Q_DISABLE_COPY_MOVE(DetailPanel)

    // Set by the main window: the trays' insert_prompt_line and the bulk deletion with one question.
    TrayAddCallback tray_add_callback;
    TrayAddCallback neg_tray_add_callback;
    BulkDeleteCallback bulk_delete_callback;

    // Writes pending edits, then shows the item (empty fields when it does not exist).
    void set_item(const std::string& category_id, const std::string& item_id);
    // Writes pending edits, then shows no item.
    void clear();
    // Writes every pending field edit now, one edit_item per item; safe to call
    // at any time. The library runs it before any operation and any save.
    void flush_pending_saves();

    // Asks for a new item in the selected category and shows it.
    void register_new();
    // Edits the current item as a whole in the editor dialog.
    void edit_current();
    // Asks for a new title for the current item.
    void rename_current();
    // Deletes the selected items: several through bulk_delete_callback, one after a question.
    void delete_current();
    // Fills the current item's empty prompt, negative prompt and note from
    // the generation data on the clipboard (the fields' context menu).
    void fill_empty_from_clipboard();
    // Puts the current item's prompt (negative prompt) followed by ", " on the clipboard.
    void copy_text();
    void copy_neg();
    // Sends the prompts (negative prompts) of the items to act on to the tray, in pick order.
    void add_to_tray();
    void add_to_neg_tray();
    // Opens the Try window on the prompt (negative prompt) field's text
    // (Ctrl+E in the field); its Add to Tray sends to the tray (negative tray).
    void try_text();
    void try_neg();

    // Lets the user pick an image file and attaches a copy of it to the current
    // item, with the checks of a drop.
    void choose_image();
    // Shows the current item's image file in the desktop's file manager.
    void open_image_location();
    // Detaches the image from the current item; the file goes when no other item uses it.
    void delete_image();
    // Attaches the first dropped file to the current item, refusing folders,
    // missing files, unsupported types and files that do not decode with a message box.
    void _on_image_drop(const QStringList& paths);

    // Opens the view of the generation data of the shown image (detail_panel_generation.cpp).
    void show_generation_data();
    // The generation data of the image shown, read when the image was shown; absent when it has none.
    const std::optional<metadata::GenerationData>& shown_generation_data() const { return generation_data_; }
    // The button under the preview that opens the view, and the view while it is open.
    QPushButton* generation_data_button() const { return generation_data_button_; }
    GenerationDataView* generation_data_view() const;

    // The item shown; both absent when none (the category may stay after a deletion).
    const std::optional<std::string>& current_cat_id() const { return current_cat_id_; }
    const std::optional<std::string>& current_item_id() const { return current_item_id_; }
    // True while typed text waits for its write.
    bool has_pending_saves() const { return !pending_saves_.empty(); }
    // The resolved path of the image shown, if any.
    const std::optional<QString>& shown_image_path() const { return shown_path_; }

    // The empty area at the bottom in which the main window places the trays.
    QWidget* tray_area() const { return tray_area_; }
    // The three fields, bound to the item fields text, neg and note.
    PromptTextEdit* text_view() const { return text_view_; }
    PromptTextEdit* neg_view() const { return neg_view_; }
    PromptTextEdit* note_view() const { return note_view_; }
    // The preview label inside the preview box.
    QLabel* image_label() const { return image_label_; }
    // The marks on the prompt and negative prompt fields where they refer to something unknown.
    PromptProblemHighlighter* text_marks() const { return text_marks_; }
    PromptProblemHighlighter* neg_marks() const { return neg_marks_; }
    QWidget* preview_box() const { return preview_box_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct PendingSave {
        ItemRef item;
        std::string field;
        QString text;
    };

    void _build_toolbar(QBoxLayout* root);
    void _build_middle(QBoxLayout* root);
    QWidget* _build_fields_column();
    QWidget* _build_image_column();
    void _build_copy_row(QBoxLayout* root);
    PromptTextEdit* _add_field(QBoxLayout* column, const QString& label, int rows, const char* field, int stretch);
    QPushButton* _add_button(QBoxLayout* row, const QString& label, const QString& name, const QString& tip,
                             void (DetailPanel::*action)());

    void _fill(PromptTextEdit* view, const QString& text);
    void _fill_all(const json::Object* record);
    // Follows a change of the library: the shown item's fields and image as
    // they are now, or nothing when the item is gone.
    void follow(const LibraryChange& change);
    void _on_field_modified(PromptTextEdit* view, const char* field);
    // Where the item is now: its own category, or the one it was moved to.
    ItemRef _where_now(const ItemRef& item) const;
    // After a move of the shown item, names it (and its pending edits) in its new category.
    void _follow_moved_item();
    const json::Object* _current_record() const;
    QString _current_image_ref() const;
    std::vector<const json::Object*> _selected_items() const;
    void _send_to_tray(const TrayAddCallback& callback, std::string_view field);
    void _copy_field(std::string_view field);
    void _try_field(PromptTextEdit* view, const TrayAddCallback& callback);
    bool _attach_image(const QString& source);

    // --- generation data of the shown image (detail_panel_generation.cpp) ---
    QPushButton* _build_generation_button(QWidget* parent);
    void _read_generation_data();
    // Writes the data's prompt and negative prompt into the shown item as one
    // step; with `only_empty`, only into the fields that are empty.
    void _put_prompts(const metadata::GenerationData& data, bool only_empty);
    // After an image was attached: offers to fill the empty prompt fields from its data.
    void _offer_prompts_of_image();

    void _show_image(const QString& reference);
    void _render_image();
    void _show_render_failure();
    void _on_preview_resize(const QSize& size);
    void _show_image_menu(const QPoint& global_pos);

    DataStore& ds_;
    GetSelectedCategory get_selected_category_;
    GetSelectedItems get_selected_items_;
    StoreSubscription pending_writer_;
    StoreSubscription following_;

    std::optional<std::string> current_cat_id_;
    std::optional<std::string> current_item_id_;
    std::vector<PendingSave> pending_saves_;  // in order of first entry
    bool flushing_ = false;
    QTimer* pending_timer_ = nullptr;
    bool loading_ = false;

    PromptTextEdit* text_view_ = nullptr;
    PromptTextEdit* neg_view_ = nullptr;
    PromptTextEdit* note_view_ = nullptr;
    PromptProblemHighlighter* text_marks_ = nullptr;
    PromptProblemHighlighter* neg_marks_ = nullptr;
    QWidget* tray_area_ = nullptr;
    QWidget* preview_box_ = nullptr;
    QLabel* image_label_ = nullptr;

    QString shown_ref_;  // the image reference shown
    std::optional<QString> shown_path_;
    QPixmap picture_;
    std::optional<QSize> last_preview_size_;
    QPushButton* generation_data_button_ = nullptr;
    std::optional<metadata::GenerationData> generation_data_;
    QPointer<GenerationDataView> generation_view_;
};

}  // namespace sorvane
