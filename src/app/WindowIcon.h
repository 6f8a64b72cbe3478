#pragma once

#include <QIcon>
#include <QImage>

// The program's own window icon: an envelope with a paper clip.
QIcon MakeWindowIcon();

// The same drawing at size x size pixels, for the desktop's icon theme.
QImage DrawWindowIcon(int size);
