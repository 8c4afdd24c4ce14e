#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QBoxLayout;
class QDialog;
class QWidget;

// Message boxes and file dialogs of the panes, behind one small seam so GUI
// tests can answer them without a real modal loop.
namespace sorvane::dialogs {

enum class Kind { Information, Warning, Critical, Question };

// Adds the row of a settings dialog's buttons to `root`: `ok_text` (the
// default button, accepting) and キャンセル (rejecting), at the right, named
// "ok_button" and "cancel_button".
void add_ok_cancel(QDialog* dialog, QBoxLayout* root, const QString& ok_text);

// The answer Enter gives to a yes/no question.
enum class DefaultAnswer { Yes, No };

void information(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);
// A yes/no question; true for yes. Closing the box answers no. A question
// whose yes cannot be taken back (replacing files) makes no the default, so
// Enter pressed by habit does nothing.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                DefaultAnswer default_answer = DefaultAnswer::Yes);
// A question whose two buttons say what they do; true for `accept_text`.
// Escape and the close button answer `reject_text`.
bool ask_choice(QWidget* parent, const QString& title, const QString& text, const QString& accept_text,
                const QString& reject_text);

// A question with several answers and a Cancel button: the index of the
// answer clicked, or -1 for Cancel, Escape and the close button. The first
// answer is the default.
int ask_answers(QWidget* parent, const QString& title, const QString& text, const QStringList& answers);

// File dialogs; an empty result means the user cancelled. The save dialog adds
// default_suffix (without its dot) to a name typed without one before it checks
// whether the file exists, so its own overwrite question covers that name too.
QString save_file_name(QWidget* parent, const QString& title, const QString& folder,
                       const QString& initial_name, const QStringList& filters,
                       const QString& default_suffix = QString());
QString open_file_name(QWidget* parent, const QString& title, const QString& folder, const QStringList& filters);
// An open dialog in which several files may be chosen; empty when cancelled.
QStringList open_file_names(QWidget* parent, const QString& title, const QString& folder, const QStringList& filters);
// A folder dialog; an empty result means the user cancelled.
QString existing_folder(QWidget* parent, const QString& title, const QString& folder);

// The suffix, without its dot, that a save dialog for text files adds to a bare name.
inline constexpr const char* TEXT_FILE_SUFFIX = "txt";
// The filter that lists every file. Its pattern is "*", not "*.*": on Linux
// "*.*" would hide the names without a dot.
QString all_files_filter();
// The filters of a save dialog for text files: text files, then all files.
QStringList text_file_filters();

namespace testing {

struct Message {
    Kind kind;
    QString title;
    QString text;
    // A yes/no question's default.
    DefaultAnswer default_answer = DefaultAnswer::Yes;
    // The answers of ask_answers, Cancel left out.
    QStringList answers = {};
};

struct FileRequest {
    bool save;
    QString title;
    QString folder;
    QString initial_name;
    QStringList filters;
    QString default_suffix;
    bool choose_folder = false;  // a folder is asked for, not a file
    bool several = false;  // several files may be chosen: the hook returns them one a line
};

// While set, boxes are not shown: the hook receives each one and, for a
// question, returns the answer (true = yes). Pass an empty function to reset.
void set_message_hook(std::function<bool(const Message&)> hook);
// While set, ask_answers shows no box: the hook returns the index of the
// answer (-1 for Cancel). Without it, the message hook answers: yes is the
// first answer, no is Cancel.
void set_answer_hook(std::function<int(const Message&)> hook);
// While set, file dialogs are not shown: the hook returns the chosen path.
void set_file_hook(std::function<QString(const FileRequest&)> hook);

}  // namespace testing
}  // namespace sorvane::dialogs
