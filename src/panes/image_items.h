#pragma once

#include "library/data_store.h"
#include "metadata/generation_data.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QWidget;

// New items made from generated images: one item per image file, titled
// after the file, with the prompt, negative prompt and settings the image
// carries, and the image copied into the images folder as its sample.
namespace sorvane::image_items {

// The paths among `paths` whose extension is one of the image extensions.
QStringList image_paths_of(const QStringList& paths);

// The note of an item made from an image: the tool's name, then its settings.
QString note_of(const metadata::GenerationData& data);

// Adds one item per image among `paths` at the end of the category, as one
// undo step and one save, then shows a summary: how many images carried
// generation data, which did not, and what was skipped (files that are not
// images, files that could not be read or copied). Returns the new ids in order.
std::vector<std::string> add_from_images(QWidget* parent, DataStore& ds, const std::string& category_id,
                                         const QStringList& paths);

// Asks for image files and adds them as add_from_images does; empty when cancelled.
std::vector<std::string> add_from_chosen_images(QWidget* parent, DataStore& ds, const std::string& category_id);

}  // namespace sorvane::image_items
