/*
 * Wraps message boxes and file pickers in plain functions, each of which first checks a test hook
 * and, when one is set, returns the hook's answer without showing anything. Message functions
 * build a QMessageBox and run it through run_until_answered, which shows it again while it closes
 * without an answer. File functions pass a FileRequest to the hook or else open a QFileDialog. The
 * hooks live in function-local statics that the testing setters replace.
 */
#include "widgets/dialogs.h"

#include "shell/i18n.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::dialogs {

void add_ok_cancel(QDialog* dialog, QBoxLayout* root, const QString& ok_text)
{
    // OK is the default button, so Enter accepts. The button row is added at the bottom of root,
    // stretched to the right.
    auto* ok = new QPushButton(ok_text, dialog);
    ok->setObjectName(QStringLiteral("ok_button"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(t(u"キャンセル"_s), dialog);
    cancel->setObjectName(QStringLiteral("cancel_button"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    root->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

namespace {

std::function<bool(const testing::Message&)>& message_hook()
{
    static std::function<bool(const testing::Message&)> hook;
    return hook;
}

std::function<int(const testing::Message&)>& answer_hook()
{
    static std::function<int(const testing::Message&)> hook;
    return hook;
}

std::function<QString(const testing::FileRequest&)>& file_hook()
{
    static std::function<QString(const testing::FileRequest&)> hook;
    return hook;
}

QMessageBox::Icon icon_for(Kind kind)
{
    switch (kind) {
    case Kind::Information:
        return QMessageBox::Information;
    case Kind::Warning:
        return QMessageBox::Warning;
    case Kind::Critical:
        return QMessageBox::Critical;
    case Kind::Question:
        return QMessageBox::Question;
    }
    // Reached only by a value outside the four enumerators.
    return QMessageBox::NoIcon;
}

// Hiding a dialog ends its exec() as if it had been answered. A box hidden
// without an answer (no button, no Escape, no close button: taken away by the
// window manager or by a change of its window flags) is shown again, so a
// warning never goes unread. The bound only guards against an event loop
// that refuses to run at all.
void run_until_answered(QMessageBox& box)
{
    constexpr int max_shows = 5;
    for (int shown = 0; shown < max_shows; ++shown) {
        box.exec();
        // A clicked button or a nonzero result counts as an answer. Anything else means the box
        // was hidden unanswered, and it is shown again, up to five times in all.
        if (box.clickedButton() != nullptr || box.result() != 0) {
            return;
        }
    }
}

bool show(Kind kind, QWidget* parent, const QString& title, const QString& text,
          DefaultAnswer default_answer = DefaultAnswer::Yes)
{
    if (message_hook()) {
        // The hook receives kind, title, text and default, and its bool becomes the result; for
        // questions, true stands for Yes.
        return message_hook()(testing::Message{kind, title, text, default_answer});
    }
    const bool question = kind == Kind::Question;
    QMessageBox box(icon_for(kind), title, text, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    parent);
    const bool yes_default = default_answer == DefaultAnswer::Yes;
    // A non-question box has only Ok. A question defaults to Yes or No as default_answer says, so
    // Enter picks that answer.
    box.setDefaultButton(!question ? QMessageBox::Ok : yes_default ? QMessageBox::Yes : QMessageBox::No);
    run_until_answered(box);
    // Only a click on Yes counts as yes; No, Escape or a box still unanswered after five showings
    // give false. Non-question boxes always return true.
    return question ? box.clickedButton() == box.button(QMessageBox::Yes) : true;
}

}  // namespace

void information(QWidget* parent, const QString& title, const QString& text)
{
    show(Kind::Information, parent, title, text);
}

void warning(QWidget* parent, const QString& title, const QString& text)
{
    show(Kind::Warning, parent, title, text);
}

void critical(QWidget* parent, const QString& title, const QString& text)
{
    show(Kind::Critical, parent, title, text);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, DefaultAnswer default_answer)
{
    return show(Kind::Question, parent, title, text, default_answer);
}

bool ask_choice(QWidget* parent, const QString& title, const QString& text, const QString& accept_text,
                const QString& reject_text)
{
    if (message_hook()) {
        // The hook does not see the two button texts, and its true stands for the accept button.
        return message_hook()(testing::Message{Kind::Question, title, text});
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QPushButton* accept = box.addButton(accept_text, QMessageBox::AcceptRole);
    QPushButton* reject = box.addButton(reject_text, QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    box.setEscapeButton(reject);
    run_until_answered(box);
    // Escape is mapped to the reject button, so only a click on accept gives true.
    return box.clickedButton() == accept;
}

int ask_answers(QWidget* parent, const QString& title, const QString& text, const QStringList& answers)
{
    const testing::Message message{Kind::Question, title, text, DefaultAnswer::Yes, answers};
    if (answer_hook()) {
        // The answer hook takes precedence. With only the message hook set, true becomes answer 0
        // and false becomes -1.
        return answer_hook()(message);
    }
    if (message_hook()) {
        return message_hook()(message) ? 0 : -1;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    std::vector<QPushButton*> buttons;
    for (const QString& answer : answers) {
        buttons.push_back(box.addButton(answer, QMessageBox::AcceptRole));
    }
    QPushButton* cancel = box.addButton(t(u"キャンセル"_s), QMessageBox::RejectRole);
    // With no answers, Cancel is the default, so Enter cancels.
    box.setDefaultButton(buttons.empty() ? cancel : buttons.front());
    box.setEscapeButton(cancel);
    run_until_answered(box);
    const auto clicked = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    // Gives the index in answers of the clicked button. For example, answers {"A", "B"} and a
    // click on B give 1; Cancel, Escape or a box never answered give -1.
    return clicked == buttons.end() ? -1 : static_cast<int>(clicked - buttons.begin());
}

QString save_file_name(QWidget* parent, const QString& title, const QString& folder, const QString& initial_name,
                       const QStringList& filters, const QString& default_suffix)
{
    if (file_hook()) {
        return file_hook()(testing::FileRequest{true, title, folder, initial_name, filters, default_suffix, false});
    }
    // Joining folder and initial_name opens the dialog in folder with the name already filled in.
    // An empty name opens just the folder.
    const QString start = initial_name.isEmpty() ? folder : folder + QLatin1Char('/') + initial_name;
    QFileDialog dialog(parent, title, start, filters.join(QStringLiteral(";;")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(default_suffix);
    // Cancelling gives an empty string; otherwise the result is the first selected path.
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    return dialog.selectedFiles().value(0);
}

QString open_file_name(QWidget* parent, const QString& title, const QString& folder, const QStringList& filters)
{
    if (file_hook()) {
        return file_hook()(testing::FileRequest{false, title, folder, QString(), filters, QString(), false});
    }
    return QFileDialog::getOpenFileName(parent, title, folder, filters.join(QStringLiteral(";;")));
}

QStringList open_file_names(QWidget* parent, const QString& title, const QString& folder, const QStringList& filters)
{
    if (file_hook()) {
        testing::FileRequest request{false, title, folder, QString(), filters, QString(), false};
        // For several files the hook returns one string with one path per line. Empty lines are
        // dropped, so an empty string gives an empty list.
        request.several = true;
        return file_hook()(request).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return QFileDialog::getOpenFileNames(parent, title, folder, filters.join(QStringLiteral(";;")));
}

QString existing_folder(QWidget* parent, const QString& title, const QString& folder)
{
    if (file_hook()) {
        // In FileRequest, the first flag is true only for save_file_name and the last only for
        // existing_folder.
        return file_hook()(testing::FileRequest{false, title, folder, QString(), QStringList(), QString(), true});
    }
    return QFileDialog::getExistingDirectory(parent, title, folder);
}

QString all_files_filter()
{
    return t(u"すべてのファイル"_s) + u" (*)"_s;
}

QStringList text_file_filters()
{
    return {t(u"テキストファイル"_s) + u" (*.txt)"_s, all_files_filter()};
}

namespace testing {

void set_message_hook(std::function<bool(const Message&)> hook)
{
    message_hook() = std::move(hook);
}

void set_answer_hook(std::function<int(const Message&)> hook)
{
    answer_hook() = std::move(hook);
}

void set_file_hook(std::function<QString(const FileRequest&)> hook)
{
    file_hook() = std::move(hook);
}

}  // namespace testing
}  // namespace sorvane::dialogs
