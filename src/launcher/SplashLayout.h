#pragma once
// What the splash window shows and where, the same in the Qt and the Win32 window.

namespace quillon::launcher {

inline constexpr int kClientWidth = 640;
inline constexpr int kClientHeight = 480;
inline constexpr int kPictureHeight = 437;
inline constexpr int kCaptionHeight = 19;
inline constexpr int kProgressBarHeight = 24;
inline constexpr const char* kFontFamily = "Tahoma";
inline constexpr int kFontPixelHeight = 12;

inline constexpr const char* kGermanCaption = "Varnel Quillon wird gestartet, bitte haben Sie etwas Geduld ...";
inline constexpr const char* kEnglishCaption = "Quillon gets startet which will take a while ...";

// German user languages of every region read the German caption, all others the English one.
constexpr const char* SplashCaption(bool userLanguageIsGerman) noexcept {
    return userLanguageIsGerman ? kGermanCaption : kEnglishCaption;
}

}  // namespace quillon::launcher
