#pragma once
// TControl and TWinControl: what every visible component has.
//
// A control shows one Qt widget. Its position is relative to its Parent's
// client area; a control without a Parent is not shown. Windowed controls
// (TWinControl) can hold other controls and take part in the tab order; among
// the children of one parent, graphic controls (labels, images) lie below every
// windowed control, and a later child lies above an earlier one of its kind.
//
// ParentFont (true until the control's own Font is changed) makes a control use
// its parent's font; the Font object then reports the parent's settings.
//
// Anchors (akLeft and akTop unless set) say which edges of its parent a
// control keeps its distance to when the parent grows or shrinks from the
// size it was laid out at: anchored left and right the control grows with the
// parent's width, anchored right alone it moves with the right edge, and so
// on for top and bottom. At the laid-out size every control is where its
// bounds put it.
#include <QPointer>
#include <QWidget>
#include <vector>

#include "platform/vcl/color.h"
#include "platform/vcl/component.h"
#include "platform/vcl/font.h"
#include "platform/vcl/property.h"
#include "platform/vcl/small_set.h"

class TWinControl;

enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSmallSet<TAnchorKind>;

class TControl : public TComponent {
public:
    ~TControl() override;

    TProperty<int> Left, Top, Width, Height;
    TProperty<bool> Enabled, Visible;
    TProperty<TColor> Color;
    TProperty<TWinControl*> Parent;
    TProperty<bool> ParentFont;
    TProperty<TAnchors> Anchors;
    TFont* const Font;

    virtual void SetBounds(int left, int top, int width, int height);
    void Show() { Visible = true; }
    void Hide() { Visible = false; }
    // Repaints the control at once.
    void Repaint();

    // The Qt widget that shows the control (tests and the layer's own code).
    QWidget* Widget() const;

protected:
    TControl(TComponent* AOwner, QWidget* widget);

    virtual bool IsWindowed() const { return false; }
    virtual int GetLeft() const;
    virtual int GetTop() const;
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    void SetLeftValue(int v);
    void SetTopValue(int v);
    void SetWidthValue(int v);
    void SetHeightValue(int v);
    virtual bool GetVisible() const;
    virtual void SetVisible(bool v);
    virtual void SetEnabled(bool v);
    bool GetEnabled() const;
    TColor GetColor() const { return color_; }
    virtual void SetColor(TColor c);
    TWinControl* GetParent() const { return parent_; }
    virtual void SetParent(TWinControl* p);
    bool GetParentFont() const { return parent_font_; }
    void SetParentFont(bool v);

    // Applies the colour to the widget; the default fills the widget's
    // background (palette role Window).
    virtual void ApplyColor();
    // Applies Font (or the parent's font) to the widget.
    virtual void ApplyFont();
    // Called after the font was applied (auto-sizing labels measure here).
    virtual void FontChanged() {}

    bool color_set_ = false;  // false: the widget keeps its style's colour

private:
    friend class TWinControl;
    TAnchors GetAnchors() const { return anchors_; }
    void SetAnchors(TAnchors v);
    // The bounds at the parent's laid-out size, from bounds at its present one.
    QRect DesignBounds(const QRect& actual) const;
    // Places the control after its design bounds for the parent's growth.
    void FollowParent(QSize growth);
    TAnchors anchors_;
    QRect design_;
    void FontObjectChanged();
    void InheritFont();

    QPointer<QWidget> widget_;
    TWinControl* parent_ = nullptr;
    TColor color_ = clBtnFace;
    bool visible_ = true;
    bool enabled_ = true;
    bool parent_font_ = true;
    bool in_inherit_ = false;
};

// A control drawn on its parent's surface, with no focus of its own.
class TGraphicControl : public TControl {
protected:
    using TControl::TControl;
};

class TWinControl : public TControl {
public:
    ~TWinControl() override;

    // Position among the parent's windowed children in the Tab key's order
    // (0 first); setting it moves the control there and shifts the others.
    TProperty<int> TabOrder;
    TProperty<bool> TabStop;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const;
    bool Focused() const;
    void SetFocus();

    // The widget that holds the children (the client area).
    virtual QWidget* ClientWidget() const;

protected:
    TWinControl(TComponent* AOwner, QWidget* widget);
    bool IsWindowed() const override { return true; }
    // How much larger the client area is than at the size the control was
    // laid out at (negative when smaller).
    virtual QSize Growth() const;
    // Places the anchored children after Growth().
    void RealignChildren();

private:
    friend class TControl;
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);
    void Restack();
    void UpdateTabChain();
    void PropagateFont();
    int GetTabOrder() const;
    void SetTabOrder(int order);
    bool GetTabStop() const;
    void SetTabStop(bool v);

    std::vector<TControl*> controls_;
    std::vector<TWinControl*> tab_list_;  // in tab order
    // Wanted tab position; ties go to the one asked for last.
    int tab_request_ = -1;
    long tab_request_seq_ = 0;
    bool tab_stop_ = true;
};
