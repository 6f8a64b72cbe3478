#pragma once

#include <QIcon>

// The program's own window icon: an envelope with a paper clip.
QIcon MakeWindowIcon();
