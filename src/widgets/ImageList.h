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

    QSize size() const { return m_size; }
    int count() const { return int(m_images.size()); }
    QPixmap image(int index) const;
    QIcon icon(int index) const;
    void draw(QPainter &painter, int x, int y, int index) const;

    // An icon-file resource at the list's size.
    void addIconResource(const QString &name);
    // A PNG resource; flattened onto a solid background colour, or with its alpha kept.
    void addPngResource(const QString &name, bool flatten, const QColor &background = QColor());

private:
    QSize m_size;
    std::vector<QPixmap> m_images;
};
