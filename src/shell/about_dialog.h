#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;

namespace sorvane {

// The About box of the Settings menu: the version, the data folder (a link
// that opens it in the file manager) and the libraries the program is built
// on with their licences.
class AboutDialog final : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent);
    Q_DISABLE_COPY_MOVE(AboutDialog)

    // The label with the version, the folder link and the licences.
    QLabel* text_label() const { return text_; }

private:
    QLabel* text_ = nullptr;
};

// Shows the About box and waits until it is closed.
void show_about(QWidget* parent);

namespace testing {

// While set, show_about hands the built box to the hook instead of showing it.
void set_about_dialog_hook(std::function<void(AboutDialog& dialog)> hook);

}  // namespace testing

}  // namespace sorvane
