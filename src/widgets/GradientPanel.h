#pragma once

#include <QColor>
#include <QWidget>

// The header band of every window: a vertical gradient with a one-line caption.
class TGradientPanel : public QWidget
{
    Q_OBJECT

public:
    explicit TGradientPanel(QWidget *AOwner = nullptr);

    QColor ColorTop() const { return FColorTop; }
    QColor ColorBottom() const { return FColorBottom; }
    // Stored only; a repaint follows whenever the panel is next painted.
    void SetColorTop(const QColor &colour) { FColorTop = colour; }
    void SetColorBottom(const QColor &colour) { FColorBottom = colour; }

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &caption);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor FColorTop;
    QColor FColorBottom;
    QString FCaption;
};
