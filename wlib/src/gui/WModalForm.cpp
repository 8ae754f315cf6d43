#include "wlib/WModalForm.h"

#include <QEventLoop>
#include <QWidget>

#include "impl.h"
#include "wlib/thread.h"

bool WModalForm::MakeTopWidget(WWindow* parent)
{
    if (!WForm::MakeTopWidget(parent)) return false;
    // A modal window's close is never held back by a running wait.
    if (QWidget* w = Impl->W) w->setWindowModality(Qt::ApplicationModal);
    return true;
}

bool WModalForm::RunModal(WWindow* owner)
{
    QEventLoop loop;
    bool done = false;
    // A closed top-level form is destroyed: that ends the loop.
    DestroyEvent.Bind(
        [&](WObject*, WEventData*) {
            done = true;
            loop.quit();
            return false;
        },
        &loop);
    if (!WForm::Create(owner)) {
        DestroyEvent.Unbind(&loop);
        return false;
    }
    {
        wlib::WaitScope modal("WModalForm", wlib::WaitInput::Free);
        if (!done) loop.exec();
    }
    DestroyEvent.Unbind(&loop);
    if (IsCreated()) Destroy();
    return true;
}
