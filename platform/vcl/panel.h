#pragma once
// TPanel and TGroupBox: controls that hold others.
//
// A panel fills itself with Color, draws its outer bevel and, inside it, its
// inner bevel (raised: light top and left, shadow bottom and right; lowered:
// the other way round), then its caption centred.
#include "platform/vcl/control.h"

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* AOwner);

    TProperty<AnsiString> Caption;
    TProperty<TBevelCut> BevelInner, BevelOuter;
    TProperty<int> BevelWidth;

private:
    class Surface;
    AnsiString GetCaption() const { return caption_; }
    void SetCaption(const AnsiString& v);
    TBevelCut GetBevelInner() const { return inner_; }
    void SetBevelInner(TBevelCut v);
    TBevelCut GetBevelOuter() const { return outer_; }
    void SetBevelOuter(TBevelCut v);
    int GetBevelWidth() const { return bevel_width_; }
    void SetBevelWidth(int v);

    AnsiString caption_;
    TBevelCut inner_ = bvNone;
    TBevelCut outer_ = bvRaised;
    int bevel_width_ = 1;
};

class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* AOwner);
    TProperty<AnsiString> Caption;

private:
    AnsiString GetCaption() const;
    void SetCaption(const AnsiString& v);
};
