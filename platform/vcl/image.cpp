/*
 * Holds a decoded image and paints it through a plain Qt widget. Files and resources go through
 * one loader, which replaces the image only after a successful decode and then runs OnChange; the
 * image control uses that hook to repaint its view. The view keeps a pointer back to its control
 * and reads the picture and the stretch setting afresh at each paint.
 */
#include "platform/vcl/image.h"

#include <map>

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/vcl/qt_text.h"

void TPicture::Load(const QString& path, const AnsiString& what) {
    QImageReader reader(path);
    QImage img = reader.read();
    // Throws before image_ is touched, so a failed load keeps the old picture and OnChange does
    // not run.
    if (img.isNull())
        throw Exception("Cannot load picture " + rtl::shown(what) + ": " + reader.errorString().toStdString());
    image_ = std::move(img);
    if (OnChange) OnChange();
}

void TPicture::LoadFromFile(const AnsiString& path) { Load(qtbridge::ToQt(path), path); }

void TPicture::LoadFromResource(const AnsiString& name) {
    // Resources never change while the program runs: each is decoded once,
    // and every picture that shows it shares the one image.
    static std::map<AnsiString, QImage> decoded;
    auto it = decoded.find(name);
    if (it == decoded.end()) {
        const QString path = QStringLiteral(":/pdxscribe/") + qtbridge::ToQt(name);
        if (!QFile::exists(path))
            throw Exception("Cannot load picture " + rtl::shown(name) + ": the program has no such resource");
        Load(path, name);
        // Reached only when Load has not thrown, so a resource that failed to decode is not cached
        // and the next call tries it again.
        decoded.emplace(name, image_);
        return;
    }
    image_ = it->second;
    if (OnChange) OnChange();
}

void TPicture::Assign(const QImage& image) {
    image_ = image;
    if (OnChange) OnChange();
}

class TImage::View : public QWidget {
public:
    explicit View(TImage* owner) : owner_(owner) {}
    TImage* owner_;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!owner_ || owner_->Picture->Empty()) return;
        QPainter p(this);
        const QImage& img = owner_->Picture->Image();
        if (owner_->stretch_) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(rect(), img);
        } else {
            p.drawImage(QPoint(0, 0), img);
        }
    }
};

TImage::TImage(TComponent* AOwner)
    : TGraphicControl(AOwner, new View(this)),
      Picture(new TPicture),
      Stretch(this, &TImage::GetStretch, &TImage::SetStretch) {
    Picture->OnChange = [this] {
        if (Widget()) Widget()->update();
    };
    SetBounds(0, 0, 105, 105);
}

TImage::~TImage() {
    // Cut the link before Picture goes: a paint event that still reaches the view finds no owner
    // and returns.
    if (auto* v = static_cast<View*>(Widget())) v->owner_ = nullptr;
    delete Picture;
}

void TImage::SetStretch(bool v) {
    stretch_ = v;
    if (Widget()) Widget()->update();
}
