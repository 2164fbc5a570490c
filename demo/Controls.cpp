#include "Controls.h"

#include "Startup.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QButtonGroup>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTimer>
#include <QWheelEvent>

namespace Corvane {

// ---- TActionList ----

TActionList::TActionList(QObject* parent) : QObject(parent)
{
    // aboutToBlock comes once per pass of any event loop, modal ones included, just before it sleeps: the
    // moment the queue has been emptied.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TActionList::UpdateActions);
}

QAction* TActionList::AddAction(const char* name, const char* category, const QString& caption, const QString& hint,
                                std::function<void()> execute, std::function<void()> update)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setProperty("category", QString::fromLatin1(category));
    if (!hint.isEmpty()) {
        action->setToolTip(hint);
        action->setStatusTip(hint);
    }
    connect(action, &QAction::triggered, this, [this, execute = std::move(execute)] { RunGuarded(this, execute); });
    FEntries.push_back(TEntry{action, std::move(update)});
    return action;
}

void TActionList::UpdateActions()
{
    // A handler may run an event loop of its own (an error box), which would come back here.
    if (FUpdating)
        return;
    FUpdating = true;
    for (const TEntry& entry : FEntries) {
        try {
            entry.Update();
        } catch (...) {
            // Not shown from here: a modal box inside the idle hook would nest a loop in every idle pass.
            QTimer::singleShot(0, this, [error = std::current_exception()] { Brevio::Application().ShowException(error); });
        }
    }
    FUpdating = false;
}

void BindButtonToAction(QAbstractButton& button, QAction& action)
{
    const auto follow = [&button, &action] {
        button.setText(action.text());
        // An action without a hint shows none; QAction's own tooltip would fall back to the caption.
        button.setToolTip(action.statusTip());
        button.setStatusTip(action.statusTip());
        button.setEnabled(action.isEnabled());
    };
    follow();
    QObject::connect(&action, &QAction::changed, &button, follow);
    QObject::connect(&button, &QAbstractButton::clicked, &action, [&action] { action.trigger(); });
}

// ---- TRadioGroup ----

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), FButtons(new QButtonGroup(this))
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 2, 8, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(0);
    const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        FButtons->addButton(button, i);
        grid->addWidget(button, i % rows, i / rows);
    }
    for (int column = 0; column < columns; ++column)
        grid->setColumnStretch(column, 1);
    connect(FButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (!checked)
            return;
        // Tab enters the group at its checked item, as on classic desktops; Qt would pick the one focused last.
        for (QAbstractButton* button : FButtons->buttons())
            button->setFocusPolicy(FButtons->id(button) == id ? Qt::StrongFocus : Qt::ClickFocus);
        if (OnClick)
            OnClick();
    });
}

int TRadioGroup::ItemIndex() const
{
    return FButtons->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (QAbstractButton* button = FButtons->button(index)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = FButtons->checkedButton()) {
        // An exclusive group never unchecks its last button by itself.
        FButtons->setExclusive(false);
        checked->setChecked(false);
        FButtons->setExclusive(true);
    }
}

int TRadioGroup::ItemCount() const
{
    return static_cast<int>(FButtons->buttons().size());
}

QRadioButton* TRadioGroup::Button(int index) const
{
    return static_cast<QRadioButton*>(FButtons->button(index));
}

// ---- TPageControl ----

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent)
{
    setTabBar(new TPageControlTabBar(*this));
    connect(this, &QTabWidget::currentChanged, this, [this] {
        if (OnChange)
            OnChange();
    });
}

bool TPageControl::RequestPage(int index)
{
    if (index < 0 || index >= count())
        return false;
    if (index != currentIndex() && (!OnChanging || OnChanging()))
        setCurrentIndex(index);
    return currentIndex() == index;
}

void TPageControl::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDown and Ctrl+PgUp step through the pages, wrapping around.
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    int step = 0;
    if (ctrl && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_PageDown))
        step = 1;
    else if (ctrl && (event->key() == Qt::Key_Backtab || event->key() == Qt::Key_PageUp))
        step = -1;
    if (step == 0 || count() < 2) {
        QTabWidget::keyPressEvent(event);
        return;
    }
    RequestPage((currentIndex() + step + count()) % count());
    event->accept();
}

TPageControlTabBar::TPageControlTabBar(TPageControl& owner) : QTabBar(&owner), FOwner(owner)
{
}

void TPageControlTabBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const int index = tabAt(event->position().toPoint());
        if (index >= 0 && index != currentIndex()) {
            FOwner.RequestPage(index);
            event->accept();
            return;
        }
    }
    QTabBar::mousePressEvent(event);
}

void TPageControlTabBar::keyPressEvent(QKeyEvent* event)
{
    int step = 0;
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up)
        step = -1;
    else if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down)
        step = 1;
    if (step == 0) {
        QTabBar::keyPressEvent(event);
        return;
    }
    if (layoutDirection() == Qt::RightToLeft && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right))
        step = -step;
    const int index = currentIndex() + step;
    if (index >= 0 && index < count())
        FOwner.RequestPage(index);
    event->accept();
}

void TPageControlTabBar::wheelEvent(QWheelEvent* event)
{
    // The wheel over the tabs would flip pages without asking; a settings dialog does not need that.
    event->ignore();
}

} // namespace Corvane
