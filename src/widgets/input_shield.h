#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QEvent;
class QWidget;

namespace sorvane {

// While an InputShield exists, the window it guards takes nothing from the
// user: key presses, clicks, wheel turns, context menus, drops and shortcuts
// aimed at the window's own widgets (its menus included) are swallowed, and
// the actions and shortcuts the window holds when the shield is raised are
// switched off (and back on after, those that were on). Windows of their
// own, such as the dialogs opened meanwhile, take input as usual. For work that runs nested event loops (an import's reading and its
// questions), during which the window must start nothing that changes the
// library.
class InputShield final : public QObject {
public:
    explicit InputShield(QWidget& window);
    ~InputShield() override;
    Q_DISABLE_COPY_MOVE(InputShield)

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when `target` (a widget, or a shortcut or action owned by one) belongs to the guarded window.
    bool guards(const QObject* target) const;

    QPointer<QWidget> window_;
    // What was switched off, to be switched on again.
    std::vector<QPointer<QObject>> switched_off_;
};

}  // namespace sorvane
