#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QButtonGroup;
class QWidget;

namespace sorvane {

// The first-run question for the interface language. Its texts show all four
// languages at once and are not translated. Every way of closing it (OK,
// Enter, Escape, the close button) answers with the selected language.
class LanguageDialog final : public QDialog {
    Q_OBJECT

public:
    explicit LanguageDialog(QWidget* owner = nullptr);
    Q_DISABLE_COPY_MOVE(LanguageDialog)

    // The chosen code once the dialog was closed.
    const std::optional<QString>& result() const { return result_; }
    // The code of the selected radio button.
    QString selected() const;

    // Position for a dialog of w x h on a screen of screen_w x screen_h:
    // centred horizontally, a third of the free height from the top, never negative.
    static QPoint _center(int screen_w, int screen_h, int w, int h);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _ok();

    QButtonGroup* group_ = nullptr;
    std::optional<QString> result_;
};

// Shows the dialog modally; the chosen code, "ja" when it ended without one.
QString ask_language(QWidget* owner);

// Start-up step: when no language is stored, asks for one (with `root` hidden),
// makes it current and stores it. Failures leave Japanese in force.
void _choose_language(QWidget* root, const std::optional<QString>& stored);

// The dialog's font: the first installed of its CJK-capable candidates.
void _use_cjk_font(QWidget* widget);

}  // namespace sorvane
