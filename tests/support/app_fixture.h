#pragma once

#include "shell/app.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "test_files.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QByteArray>
#include <QDropEvent>
#include <QFile>
#include <QList>
#include <QMimeData>
#include <QPoint>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <memory>

// What the tests of the assembled window share: a library folder of the
// test's own, message boxes recorded instead of shown, and the window opened
// over it.
namespace app_fixture {

// Points the program at `dir` with `library` as its prompts.json, no
// settings.json and the Japanese interface; false when the library cannot be written.
[[nodiscard]] inline bool use_library(const QTemporaryDir& dir, const QByteArray& library)
{
    QFile::remove(dir.filePath(QStringLiteral("settings.json")));
    sorvane::config::set_app_dir_for_testing(dir.path());
    qunsetenv("PROMPTS_JSON_PATH");
    sorvane::i18n::set_language(QStringLiteral("ja"));
    return test_files::write_file(dir.filePath(QStringLiteral("prompts.json")), library);
}

// Records every message box in `messages` (emptied first) and answers each
// question with the value `answer` holds when it is asked.
inline void record_messages(QList<sorvane::dialogs::testing::Message>& messages, const bool& answer)
{
    messages.clear();
    sorvane::dialogs::testing::set_message_hook([&messages, &answer](const sorvane::dialogs::testing::Message& message) {
        messages.append(message);
        return answer;
    });
}

// A main window over the library, shown and exposed; nullptr when it never was.
inline std::unique_ptr<sorvane::App> open_app()
{
    auto app = std::make_unique<sorvane::App>();
    app->show();
    if (!QTest::qWaitForWindowExposed(app.get())) {
        return nullptr;
    }
    return app;
}

// Drops local files on `target` at `at` (its own coordinates) as a file
// manager does: drag enter, a move, then the drop.
inline void drop_files(QWidget& target, const QStringList& paths, const QPoint& at)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
}

}  // namespace app_fixture
