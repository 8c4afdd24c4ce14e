// The completion pop-up's columns: a long tag (or a long alias before it) is
// shortened in its middle so that the source and count columns stay in view,
// on the screen too when the font is large or the screen narrow; short tags
// are shown whole.
#include "completion/completion_service.h"
#include "library/data_store.h"
#include "panes/completion_popup.h"
#include "shell/config.h"
#include "test_files.h"

#include <QDir>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace Qt::Literals::StringLiterals;
namespace completion = sorvane::completion;

namespace {

const QString kCorpusTags = QStringLiteral(SORVANE_CORPUS_DIR) + u"/tags/a1111-sd-webui-tagcomplete"_s;

// Tag-list rows (name, category, count, aliases) whose names run long in several ways.
const QByteArray kTags =
    "standing_on_one_leg_with_the_other_leg_raised_behind_and_both_arms_stretched_out_to_the_sides_(pose),0,1500,\n"
    "sky,0,950,skyline_seen_from_far_away_over_the_roofs_of_a_city_at_the_blue_hour_after_sunset_in_winter\n"
    "cat,0,120000,\n"
    "夜の街を見下ろす高層ビルの屋上に立つ少女と遠くに見える観覧車と花火と満月と流れ星,0,2000,\n";

// The row whose tag column shows `typed` at its start.
const QTreeWidgetItem* row_of(const QTreeWidget& list, const QString& typed)
{
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        if (list.topLevelItem(row)->text(0).startsWith(typed)) {
            return list.topLevelItem(row);
        }
    }
    return nullptr;
}

}  // namespace

class TestCompletionPopup final : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void long_tags_leave_the_other_columns_in_view_data();
    void long_tags_leave_the_other_columns_in_view();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<sorvane::DataStore> store_;
    std::unique_ptr<completion::Service> service_;
};

void TestCompletionPopup::cleanup()
{
    completion::Service::set_active(nullptr);
    service_.reset();
    store_.reset();
    dir_.reset();
}

void TestCompletionPopup::long_tags_leave_the_other_columns_in_view_data()
{
    QTest::addColumn<bool>("real_list");  // the shared danbooru list, or the few rows above
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("font_pixels");  // 0: the default font
    QTest::addColumn<bool>("elided");
    QTest::newRow("long tag") << false << u"standing_on"_s << 0 << true;
    QTest::newRow("long alias") << false << u"skyline"_s << 0 << true;
    QTest::newRow("long CJK tag") << false << u"夜の街"_s << 0 << true;
    QTest::newRow("short tag") << false << u"ca"_s << 0 << false;
    // Large type: 48 characters of it are wider than the screen.
    QTest::newRow("long tag in large type") << false << u"standing_on"_s << 40 << true;
    QTest::newRow("short tag in large type") << false << u"ca"_s << 40 << false;
    QTest::newRow("real list, long tag") << true << u"shin_no_nakama"_s << 0 << true;
    QTest::newRow("real list, long tag in large type") << true << u"kiss_nante"_s << 40 << true;
}

void TestCompletionPopup::long_tags_leave_the_other_columns_in_view()
{
    QFETCH(bool, real_list);
    QFETCH(QString, typed);
    QFETCH(int, font_pixels);
    QFETCH(bool, elided);
    if (real_list && (QStringLiteral(SORVANE_CORPUS_DIR).isEmpty() || !QFileInfo::exists(kCorpusTags))) {
        QSKIP("the shared tag lists are not here");
    }
    dir_ = std::make_unique<QTemporaryDir>();
    sorvane::config::set_app_dir_for_testing(dir_->path());
    QVERIFY(test_files::write_file(dir_->filePath(u"prompts.json"_s), R"({"categories": [], "items": {}})"));
    QVERIFY(QDir().mkpath(sorvane::config::tags_dir()));
    QVERIFY(test_files::write_file(QDir(sorvane::config::tags_dir()).filePath(u"tags.csv"_s), kTags));
    store_ = std::make_unique<sorvane::DataStore>(dir_->filePath(u"prompts.json"_s));
    service_ = std::make_unique<completion::Service>(*store_);
    service_->start_loading_lists(real_list ? kCorpusTags : sorvane::config::tags_dir());
    QTRY_VERIFY_WITH_TIMEOUT(service_->lists_loaded(), 30'000);
    completion::Service::set_active(service_.get());

    QWidget window;
    auto* field = new QPlainTextEdit(&window);
    if (font_pixels > 0) {
        QFont font = field->font();
        font.setPixelSize(font_pixels);
        field->setFont(font);
    }
    auto* popup = new sorvane::CompletionPopup(field);
    window.resize(600, 200);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    field->setPlainText(typed);
    field->moveCursor(QTextCursor::End);
    popup->refresh();
    QVERIFY(popup->is_open());
    QTreeWidget* list = popup->list();
    const QTreeWidgetItem* row = row_of(*list, typed);
    QVERIFY(row != nullptr);

    // The whole list lies on the screen, and each column inside the list.
    const QRect screen = field->screen()->availableGeometry();
    const QRect frame(list->mapToGlobal(QPoint(0, 0)), list->size());
    QVERIFY2(frame.left() >= screen.left() && frame.right() <= screen.right(),
             qPrintable(u"list %1..%2, screen %3..%4"_s.arg(frame.left())
                            .arg(frame.right())
                            .arg(screen.left())
                            .arg(screen.right())));
    const int view = list->viewport()->width();
    for (int column = 0; column < list->columnCount(); ++column) {
        const int left = list->header()->sectionViewportPosition(column);
        QVERIFY2(left >= 0 && left + list->columnWidth(column) <= view, qPrintable(u"column %1"_s.arg(column)));
    }
    // The source and the count are shown whole; the tag is shortened only when it must be.
    const QFontMetrics metrics = list->fontMetrics();
    for (int column : {1, 2}) {
        QVERIFY(metrics.horizontalAdvance(row->text(column)) < list->columnWidth(column));
    }
    QCOMPARE(metrics.horizontalAdvance(row->text(0)) > list->columnWidth(0), elided);
    QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
    popup->close();
}

QTEST_MAIN(TestCompletionPopup)
#include "test_completion_popup.moc"
