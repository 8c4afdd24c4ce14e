#pragma once

#include <QString>
#include <QStringList>

// Application-wide constants and the application folder. Everything the
// program keeps (library, settings, images, error log) lives under app_dir().
namespace sorvane::config {

inline constexpr int THUMBNAIL_SIZE = 480;
inline constexpr int TRAY_TEXT_ROWS = 7;
inline constexpr int PREVIEW_HEIGHT = 260;
inline constexpr int IMAGE_PANE_WIDTH = 360;
inline constexpr int CATEGORY_PANE_WIDTH = 210;
inline constexpr int ITEM_PANE_WIDTH = 340;
inline constexpr const char* APP_VERSION = "1.00";
inline constexpr const char* APP_NAME = "Sorvane";
// The desktop entry's id: the name of the installed .desktop file, the icon
// and the AppStream data, and the window's application id.
inline constexpr const char* APP_ID = "app.sorvane.Sorvane";
inline constexpr int FONT_SIZE = 10;
inline constexpr int MENU_FONT_SIZE = FONT_SIZE + 2;
inline constexpr int ROW_HEIGHT = FONT_SIZE * 2 + 2;
inline constexpr int CATEGORY_ROW_HEIGHT = FONT_SIZE * 2 + 4;

// Font families tried in order for the interface and menus.
QStringList ui_font_candidates();

// The folder that holds the program (portable layout). For an installed
// program (PREFIX/bin beside PREFIX/share/applications/APP_ID.desktop) or a
// folder that cannot be written, $XDG_DATA_HOME/sorvane is used instead.
// Computed once; needs a QCoreApplication unless overridden for tests.
QString app_dir();
// The application folder for a program in `exe_dir`, by the rule above (the
// XDG folder is created when chosen).
QString app_dir_for_program_in(const QString& exe_dir);

// Path of the library file: $PROMPTS_JSON_PATH when set and not empty
// (relative values are taken from the working directory), else app_dir()/prompts.json.
QString prompts_json_path();

// app_dir()/images: attached item images.
QString local_images_dir();

// Where new item images go: an images folder beside the library file itself
// (behind a link or PROMPTS_JSON_PATH, so a synced library carries its
// images), else local_images_dir().
QString images_dir();
// The folder holding the library file (a link's target's folder).
QString library_dir();

// app_dir()/settings.json and app_dir()/error.log.
QString settings_path();
QString error_log_path();

// app_dir()/tags: tag lists (*.csv) offered while typing prompts; never created.
QString tags_dir();

// app_dir()/cache/tag_index.bin: the tag lists' index kept between starts;
// its folder is made when the file is first written.
QString tag_cache_path();

// Folders proposed for saving wildcard files, in order of preference; never created.
QStringList wildcard_export_dirs();

// The first of wildcard_export_dirs() that exists as a folder, else app_dir().
QString default_wildcard_dir();

// Points app_dir() at another folder; tests use it so they never touch real data.
void set_app_dir_for_testing(const QString& dir);

}  // namespace sorvane::config
