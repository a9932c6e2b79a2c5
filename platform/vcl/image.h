#pragma once
// TPicture and TImage.
//
// An image draws its picture at the picture's own size from its top-left
// corner (what does not fit is cut off), or, with Stretch, scaled to the
// image's bounds without keeping the proportions.
#include <QImage>

#include "platform/vcl/control.h"

class TPicture {
public:
    // Loads a picture file (BMP, PNG, ...); throws Exception naming the file.
    void LoadFromFile(const AnsiString& path);
    // Loads the program's resource `name` (":/pdxscribe/<name>"); throws
    // Exception naming the resource when it is missing or unreadable.
    void LoadFromResource(const AnsiString& name);
    void Assign(const QImage& image);
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    bool Empty() const { return image_.isNull(); }
    const QImage& Image() const { return image_; }

    std::function<void()> OnChange;

private:
    void Load(const QString& path, const AnsiString& what);
    QImage image_;
};

class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* AOwner);
    ~TImage() override;

    TPicture* const Picture;
    TProperty<bool> Stretch;

private:
    class View;
    bool GetStretch() const { return stretch_; }
    void SetStretch(bool v);
    bool stretch_ = false;
};
