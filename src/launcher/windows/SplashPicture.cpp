/*
 * Turns the embedded picture resource into a GDI bitmap of the requested size. The resource bytes
 * are wrapped in a stream, decoded and scaled by GDI+, and copied into a bitmap that no longer
 * depends on GDI+. Lifetimes are nested for this: the GDI+ objects end before the library is shut
 * down, and the stream outlives both.
 */
#include "launcher/windows/SplashPicture.h"

#include <objidl.h>
#include <shlwapi.h>
// GDI+ expects min and max as its own templates, which NOMINMAX leaves to us.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <memory>

namespace quillon::launcher {

namespace {

// GDI+ is needed only while the picture is decoded.
class TGdiPlus {
public:
    TGdiPlus() {
        Gdiplus::GdiplusStartupInput input;
        ok_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
    }
    ~TGdiPlus() {
        // Shutdown is paired with a successful startup, as the token is valid only then.
        if (ok_) Gdiplus::GdiplusShutdown(token_);
    }
    TGdiPlus(const TGdiPlus&) = delete;
    TGdiPlus& operator=(const TGdiPlus&) = delete;
    bool Ok() const noexcept { return ok_; }

private:
    ULONG_PTR token_ = 0;
    bool ok_ = false;
};

struct TRelease {
    void operator()(IUnknown* object) const noexcept { object->Release(); }
};

}  // namespace

HBITMAP LoadSplashPicture(HINSTANCE instance, int width, int height) {
    const HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(kSplashPictureResource), MAKEINTRESOURCEW(10));
    if (resource == nullptr) return nullptr;
    const HGLOBAL loaded = LoadResource(instance, resource);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return nullptr;
    // The memory stream holds its own copy of the resource bytes and is released through TRelease
    // on each return path.
    const std::unique_ptr<IStream, TRelease> stream(
        SHCreateMemStream(static_cast<const BYTE*>(data), SizeofResource(instance, resource)));
    if (!stream) return nullptr;

    const TGdiPlus gdiPlus;
    if (!gdiPlus.Ok()) return nullptr;
    HBITMAP result = nullptr;
    {
        // The inner block destroys these objects before gdiPlus shuts the library down, also on
        // the early return.
        Gdiplus::Bitmap picture(stream.get());
        if (picture.GetLastStatus() != Gdiplus::Ok) return nullptr;
        Gdiplus::Bitmap stretched(width, height, PixelFormat32bppRGB);
        Gdiplus::Graphics graphics(&stretched);
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        // Fills the whole target, so a picture of other proportions is distorted rather than
        // cropped.
        graphics.DrawImage(&picture, 0, 0, width, height);
        stretched.GetHBITMAP(Gdiplus::Color(0, 0, 0), &result);
    }
    return result;
}

}  // namespace quillon::launcher
