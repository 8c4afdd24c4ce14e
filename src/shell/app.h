#pragma once

#include <QMainWindow>

#include <memory>

namespace sorvane {

class DataStore;

// The main window. It owns the one DataStore for the life of the window,
// takes the start-up backup, shows a load warning shortly after start, and
// saves the library when it closes.
class App final : public QMainWindow {
    Q_OBJECT

public:
    explicit App(QWidget* parent = nullptr);
    ~App() override;
    Q_DISABLE_COPY_MOVE(App)

    DataStore& store() { return *store_; }

    // Shows an error that escaped an event handler: error.log, stderr and an "Error" box.
    void _report_error(const QString& report, const QString& message);

    // Writes what is pending and saves; run by the close button and by SIGTERM/SIGINT/SIGHUP.
    void on_close();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void show_load_warning();

    std::unique_ptr<DataStore> store_;
    bool closed_ = false;
};

}  // namespace sorvane
