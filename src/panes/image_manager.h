#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <string>

// The images folder of the application folder: images chosen by the user are
// copied into it under new names, the references stored in items are turned
// back into file paths, and files are deleted only when they lie inside it.
// QtCore only.
namespace sorvane {
class DataStore;
struct ItemRef;
}  // namespace sorvane

namespace sorvane::image_manager {

// The images folder's name inside the application folder, and the first part of every imported reference.
inline constexpr const char* IMAGES_FOLDER = "images";

// An image that could not be copied into the images folder; what() is the message to show (UTF-8).
class ImportError : public std::runtime_error {
public:
    explicit ImportError(const QString& message);
    // The message as text.
    QString message() const { return QString::fromUtf8(what()); }
};

// Extensions accepted for dropped files, lower case with their dot, in sorted order.
const QStringList& IMAGE_EXTENSIONS();

// The file dialog's pattern for image files ("*.png *.jpg ..."): the same
// extensions as IMAGE_EXTENSIONS, the common formats first.
QString image_file_patterns();

// IMAGE_EXTENSIONS joined with ", " as messages list them.
QString supported_extensions_text();

// The extension of the path's last component from its last dot on (case kept);
// empty when the component has no dot other than leading ones.
QString extension_of(const QString& path);

// True when the lower-cased extension is one of IMAGE_EXTENSIONS.
bool has_image_extension(const QString& path);

// The existing file a reference names, or nothing. A relative reference is looked
// for in the application folder, in the images folder, and by its last component
// in the images folder; a backslash counts as a separator, as written on Windows.
std::optional<QString> resolve_path(const QString& reference);

// Copies the source file into the images folder under ten random hex digits plus
// its extension (".png" without one) and returns the reference "images/<name>".
// Throws ImportError when the file cannot be read or written.
QString import_image(const QString& source);

// Removes the file the reference resolves to when it lies inside the images
// folder (after resolving symlinks and ".."); never reports an error.
void delete_if_local(const QString& reference);

// delete_if_local, unless an item of the library other than `owner` still
// refers to the same file, however that reference is spelled ("images/a.png",
// "images\\a.png", the absolute path, a path through a symlinked folder).
void delete_if_unused(const DataStore& ds, const QString& reference, const ItemRef& owner);

// Removes the files copied into the images folder by import_image since the
// program started that no item of the library refers to any more, however
// the reference is spelled: the copies of an undone "New from image", say.
// For the end of a session, once the library is saved, when the undo
// history that could bring those items back ends too. Files that were in the
// folder before are never touched.
void remove_unused_copies(const DataStore& ds);

}  // namespace sorvane::image_manager
