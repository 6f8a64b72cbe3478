/*
 * Paints an envelope with a clip as vector shapes, so one set of coordinates serves every size.
 * MakeWindowIcon collects the drawing at 16, 32 and 64 pixels into one icon.
 */
#include "app/WindowIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <numbers>

QImage DrawWindowIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, and the drawing does not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below are laid out on a 64-unit square: at size 16 the factor is 0.25, so the
    // 3-unit outline is 0.75 pixels wide.
    painter.scale(size / 64.0, size / 64.0);
    const QRectF envelope(4, 16, 52, 36);
    const qreal corner = 3;
    painter.setPen(QPen(QColor(40, 60, 110), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(250, 240, 200));
    painter.drawRoundedRect(envelope, corner, corner);
    // The flap starts on the rounded corners' arcs: from the square corners its ends
    // would poke out of the outline, which shows at the larger theme sizes.
    const qreal inset = corner * (1 - 1 / std::numbers::sqrt2);
    QPainterPath flap;
    flap.moveTo(envelope.left() + inset, envelope.top() + inset);
    flap.lineTo(envelope.center().x(), envelope.top() + 20);
    flap.lineTo(envelope.right() - inset, envelope.top() + inset);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(flap);
    painter.setPen(QPen(QColor(180, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree: this is the upper half of the ellipse, ending at
    // (58, 19) and (44, 19), where the two lines begin.
    painter.drawArc(QRectF(44, 4, 14, 30), 0, 180 * 16);
    painter.drawLine(QPointF(44, 19), QPointF(44, 40));
    painter.drawLine(QPointF(58, 19), QPointF(58, 34));
    return image;
}

QIcon MakeWindowIcon()
{
    QIcon icon;
    for (int size : {16, 32, 64})
        icon.addPixmap(QPixmap::fromImage(DrawWindowIcon(size)));
    return icon;
}
