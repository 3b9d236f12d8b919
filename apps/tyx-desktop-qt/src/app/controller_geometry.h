#pragma once

// The controller's pure functions for regions, objects, projects and SEM images: overlay maps
// to region geometries and back, stored geometries to overlays, the sample profile map, the
// completion test and pixel layout of an image scan. No controller state, no handler, no device.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/analysis_object_store.h"
#include "tyx/models/project_snapshot.h"
#include "tyx/models/result_element_entry.h"
#include "tyx/models/roi_image_binding.h"
#include "tyx/scan/scan_plan.h"

namespace tyx::desktop {

// Object colours, indexed from 0.
inline constexpr std::array<const char*, 6> kObjectPalette = {"#1976D2", "#22C55E", "#F59E0B",
                                                              "#8B5CF6", "#EC4899", "#0EA5E9"};
// Palette entry (index mod 6); a negative index takes entry 0.
QString objectPaletteColor(int index);

// "shape", else the geometry map's "shape": "point" 1, "line" 2, "grid" 3, anything else 0.
int resolveOverlayShapeKind(const QVariantMap& overlay);
// 0 Spot, 1 Line, 2 Map, 3 Image. A region ("kind" empty or "roi") by its shape; any other
// overlay by its exact "scanKind" text.
int overlayScanKind(const QVariantMap& overlay);
// Corners from the geometry map, else the top level; steps 1, valid, source "image-page"; a
// point's second corner is its first.
models::RoiGeometry resolveOverlayGeometry(const QVariantMap& overlay);
// Corners, "x"/"y" (the end point) and the coordinate space at the top level; corners, "valid"
// and the space in the geometry map, whose other keys stay.
void applyRoiGeometryToOverlay(QVariantMap& overlay, const models::RoiGeometry& geometry);
// The geometry clamped into a width x height image (bounds included, rectangle and grid
// corners ordered, a line invalid when its ends meet).
// The stored region as the scan planner takes it.
scan::RoiGeometry toScanRoiGeometry(const models::RoiGeometry& geometry);

models::RoiGeometry clampRoiGeometryToImage(const models::RoiGeometry& geometry, int width, int height,
                                            const std::string& imageAssetId);
// 0 "point", 1 "line", any other value "area".
QString analysisGeometryKindName(int kind);

// The area the node belongs to, else the project's first area; null only without areas.
const models::AreaRecord* findProjectImageNode(const models::ProjectSnapshot& project, std::string_view nodeId);
// Depth-first: the first area node (kind 2) whose non-empty area id equals the id.
const models::ProjectTreeNode* findAreaTreeNode(const models::ProjectTreeNode& node, std::string_view areaId);
// The node with the id (or the area node of that area id) and its first result slot for the
// shape kind (point, line, grid or area); empty when either is missing.
std::string targetSlotNodeIdForGeometry(const models::ProjectSnapshot& project, std::string_view nodeId,
                                        int shapeKind);

// The overlay of a stored region: ids, name, shape, scan kind, corners, image size, colour.
QVariantMap overlayToScanTarget(const models::GeometryReference& geometry, int index, const QString& defaultName);
// The first overlay whose "roiId" (else "id") equals the id; empty when none.
QVariantMap findOverlayById(const QVariantList& overlays, const QString& id);
// "displayName" (else "name") of the first asset whose "imageAssetId" or "id" equals the id.
QString imageAssetDisplayName(const QVariantList& assets, const QString& assetId);
// The object row the acquisition page lists for a record and its overlay (may be empty).
QVariantMap objectRow(const AcquisitionObjectState& object, const QVariantMap& overlay, const QVariantList& assets);

// Two fixed decimals, trailing zeros and point removed: 1.50 -> "1.5", 2.00 -> "2".
QString trimTrailingZeros(double value);
// "10 x 5.5 x 0.25 mm"; empty unless all three values are present.
QString sampleDimensionsText(const models::SampleDimensions& dimensions);
// The first sample with the project's instrument conditions; empty without a sample.
QVariantMap sampleProfileToVariantMap(const models::ProjectSnapshot& project);
QVariantList elementRowsToVariantList(const std::vector<models::ResultElementEntry>& rows);

QString objectStatusName(ObjectAcquisitionStatus status);
// Case-sensitive; "running" is scanning; unknown words are idle.
ObjectAcquisitionStatus objectStatusFromName(const QString& word);

// Energy (keV) = c0 + c1 ch + c2 ch^2 and channel = e0 + e1 E + e2 E^2.
struct CalibrationPolynomials {
    std::array<double, 3> channelToEnergy{};
    std::array<double, 3> energyToChannel{};
};
// The energy-to-channel inverse of a spectrum's own calibration: exact for a linear one, the
// degree-2 least-squares fit over its channels with a quadratic term. Empty (zeros) unless the
// slope is above 0.
std::array<double, 3> inverseEnergyCalibration(double offset, double slope, double quadratic,
                                               std::int64_t channelCount);

// The status reports every row of the resolution, and the image is empty or that tall.
bool isImageScanComplete(const QVariantMap& semImage, const QVariantMap& status);
// "2026-12-14T13:05:09Z" -> "20261214-130509".
std::string compactTimestamp(const QString& isoUtc);

struct ScanImagePixels {
    std::vector<std::uint8_t> pixels;  // row after row
    std::int32_t width = 0;
    std::int32_t height = 0;
};
// The grey buffer of a SEM image map: a stopped scan (0 < received < full) becomes a square
// whose received share is filled from the nearest rows; values clamped to 0..255, short rows
// padded with 0. Empty when no row holds a pixel.
ScanImagePixels scanImagePixels(const QVariantMap& semImage, const QVariantMap& status);

}  // namespace tyx::desktop
