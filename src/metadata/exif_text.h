#pragma once

#include "metadata/image_text.h"

#include <QByteArrayView>

#include <vector>

// The text fields of an EXIF block and of an XMP packet.
namespace sorvane::metadata {

// Appends the fields of an EXIF block (a TIFF header with its IFDs, with or
// without the "Exif\0\0" marker before it): UserComment decoded by its
// character-code prefix (ASCII, UNICODE in either byte order, undefined),
// MakerNote, ImageDescription, Software, and strings of the form "prompt:…"
// or "workflow:…" as fields of those keys. Offsets outside the block are ignored.
void append_exif_fields(QByteArrayView block, std::vector<TextField>& fields);

// The UserComment value (8-byte character code, then the text) as text.
QString user_comment_text(QByteArrayView value, bool big_endian_file);

// Appends the known properties of an XMP packet (parameters, prompt,
// workflow, UserComment, Comment, invokeai_metadata, sd-metadata,
// fooocus_scheme), as elements or attributes; a broken packet adds what was
// read before the break.
void append_xmp_fields(QByteArrayView packet, std::vector<TextField>& fields);

}  // namespace sorvane::metadata
