#pragma once

#include <QString>

// Text from a message shown so that it cannot pass for something else: bidi
// overrides, other format characters and control characters are shown as
// visible marks instead of being obeyed.
namespace posta {

// For one-line texts: subjects, names, addresses, file names. A line break or
// a tab shows as its mark too, so one name never looks like two.
QString VisibleLine(const QString& text);

// For a message body: line breaks and tabs stay, the rest is as VisibleLine.
QString VisibleBody(const QString& text);

// The text of an HTML body with its markup dropped; no resource it names
// (style sheet, image, link), local or remote, is ever read.
QString HtmlAsText(const QString& html);

} // namespace posta
