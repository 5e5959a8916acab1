#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <vector>

class QPainter;

// A list of same-sized images addressed by index, filled from the program's
// image resources (":/NAME").
class TImageList
{
public:
    explicit TImageList(QSize size = QSize(16, 16));

    QSize Size() const { return FSize; }
    int Count() const { return int(FImages.size()); }
    QPixmap Image(int index) const;
    QIcon Icon(int index) const;
    void Draw(QPainter &painter, int x, int y, int index) const;

    // An icon-file resource at the list's size.
    void AddIconResource(const QString &name);
    // A PNG resource; flattened onto a solid background colour, or with its alpha kept.
    void AddPngResource(const QString &name, bool flatten, const QColor &background = QColor());

private:
    QSize FSize;
    std::vector<QPixmap> FImages;
};
