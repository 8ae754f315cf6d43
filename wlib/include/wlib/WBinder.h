// Binds controls of a form to members of a data object: TransferIn shows each
// member in its control, TransferOut writes each control's value back and sets
// the binding's change flag when the value differs. A disabled control shows
// its member but is not written back; a list without a selection keeps the
// member, so no index outside the list's entries is ever stored.
#pragma once

#include <functional>
#include <vector>

#include "wlib/WFilePath.h"
#include "wlib/window.h"

class WBinder {
public:
    // flag may be null: the member then has no change flag.
    void Bind(WTextBox* box, WString& member, bool* flag)
    {
        Add(box, [box, &member] { box->SetText(member); },
            [box, &member, flag] { Store(member, box->GetText(), flag); });
    }
    void Bind(WTextBox* box, WFilePath& member, bool* flag)
    {
        Add(box, [box, &member] { box->SetText(member.GetPath()); }, [box, &member, flag] {
            WFilePath v(box->GetText());
            Store(member, v, flag);
        });
    }
    void Bind(WCheckBox* box, bool& member, bool* flag)
    {
        Add(box, [box, &member] { box->SetChecked(member); },
            [box, &member, flag] { Store(member, box->GetChecked(), flag); });
    }
    // The button is on when the member holds value; when it is on at
    // TransferOut the member takes value.
    template <class T>
    void Bind(WOptionButton* button, T& member, T value, bool* flag)
    {
        Add(button, [button, &member, value] { button->SetChecked(member == value); },
            [button, &member, value, flag] {
                if (button->GetChecked()) Store(member, value, flag);
            });
    }
    // The selected index.
    void BindIndex(WComboBox* list, int& member, bool* flag)
    {
        Add(list, [list, &member] { list->SetSelected(member >= 0 && member < list->GetCount() ? member : -1); },
            [list, &member, flag] {
                int sel = list->GetSelected();
                if (sel >= 0) Store(member, sel, flag);
            });
    }
    void BindIndex(WListBox* list, int& member, bool* flag)
    {
        Add(list, [list, &member] { list->SetSelected(member >= 0 && member < list->GetCount() ? member : -1); },
            [list, &member, flag] {
                int sel = list->GetSelected();
                if (sel >= 0) Store(member, sel, flag);
            });
    }

    void TransferIn()
    {
        for (auto& b : Bindings) b.In();
    }
    void TransferOut()
    {
        for (auto& b : Bindings)
            if (b.Control->GetEnabled()) b.Out();
    }
    bool IsEmpty() const { return Bindings.empty(); }

private:
    struct Binding {
        WWindow* Control;
        std::function<void()> In, Out;
    };
    template <class T>
    static void Store(T& member, const T& value, bool* flag)
    {
        if (member == value) return;
        member = value;
        if (flag) *flag = true;
    }
    void Add(WWindow* control, std::function<void()> in, std::function<void()> out)
    {
        if (control) Bindings.push_back({control, std::move(in), std::move(out)});
    }
    std::vector<Binding> Bindings;
};
