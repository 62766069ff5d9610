// Painting report pages with QPainter, on the screen, a printer or a PDF file, and the charts
// (Qt Charts where the build has it).
#pragma once

#include <QPagedPaintDevice>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <functional>

#include "qm/report/layout.h"

namespace qm::report::ui {

// Whether charts are drawn (the build has Qt Charts).
bool ChartsAvailable();

// One page into `target` (device coordinates of the painter), white sheet included.
void PaintPage(QPainter& painter, const Document& doc, int page, const QRectF& target);
void PaintChart(QPainter& painter, const ChartData& chart, const QRectF& box);

// Pages `from`..`to` (0-based, inclusive) onto a printer or PDF writer, one sheet each, sized and
// turned as the report's pages. `progress(done, total)` returning false stops the output.
// False when the device could not be painted on.
using Progress = std::function<bool(int done, int total)>;
bool PaintPages(QPagedPaintDevice& device, const Document& doc, int from, int to,
                const Progress& progress = {});

// The whole report as a PDF file.
bool WritePdf(const Document& doc, const QString& path, QString* error = nullptr,
              const Progress& progress = {});
// The report's rows as CSV.
bool WriteCsvFile(const Document& doc, const QString& path, QString* error = nullptr);

}  // namespace qm::report::ui
