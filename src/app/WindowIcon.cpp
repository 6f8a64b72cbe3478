#include "app/WindowIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QIcon MakeWindowIcon()
{
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 64.0, size / 64.0);
        const QRectF envelope(4, 16, 52, 36);
        painter.setPen(QPen(QColor(40, 60, 110), 3));
        painter.setBrush(QColor(250, 240, 200));
        painter.drawRoundedRect(envelope, 3, 3);
        QPainterPath flap;
        flap.moveTo(envelope.topLeft());
        flap.lineTo(envelope.center().x(), envelope.top() + 20);
        flap.lineTo(envelope.topRight());
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(flap);
        painter.setPen(QPen(QColor(180, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(QRectF(44, 4, 14, 30), 0, 180 * 16);
        painter.drawLine(QPointF(44, 19), QPointF(44, 40));
        painter.drawLine(QPointF(58, 19), QPointF(58, 34));
        icon.addPixmap(pixmap);
    }
    return icon;
}
