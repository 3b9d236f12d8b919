#pragma once

// The analysis requests built from an object's spectrum, and the quantification method they ask
// for. Owns nothing but that method: the spectrum, its points and the object's record come from
// the shared workspace, the conditions and the element lists from their concerns. GUI thread only.

#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <string>
#include <vector>

#include "app/acquisition_maps.h"
#include "tyx/models/acquisition_context.h"
#include "tyx/models/analysis_request.h"

namespace tyx::analysis {
class AnalysisService;
}  // namespace tyx::analysis

namespace tyx::desktop {

class AnalysisConditions;
class ElementSelection;
struct AnalysisWorkspace;

class AnalysisRequests {
public:
    struct Parts {
        const AnalysisWorkspace& workspace;
        const AnalysisConditions& conditions;
        const ElementSelection& selection;
        const analysis::AnalysisService& service;  // identifies the elements of a spectrum in place
    };

    explicit AnalysisRequests(Parts parts);

    AnalysisRequests(const AnalysisRequests&) = delete;
    AnalysisRequests& operator=(const AnalysisRequests&) = delete;

    // The method by its page or settings name; an unknown name asks for none (identification only).
    void setMethod(const std::string& method);
    // The request of the object's cached spectrum. `reselect` asks for identification only,
    // without the point spectra of a line or map.
    models::AnalysisRequest forObject(const std::string& objectId, bool reselect) const;
    // The same from a spectrum map and point spectra given (none: a request the engine rejects).
    models::AnalysisRequest fromSpectrum(const std::string& objectId, const QVariantMap* spectrumMap,
                                         SharedPointSpectra points, bool reselect) const;
    // The elements an identification of the object's spectrum finds, with no include list.
    std::vector<std::string> identifiedSymbols(const std::string& objectId) const;
    bool hasSpectrum(const std::string& objectId) const;
    // Whether the object still holds the spectrum an analysis read (these counts).
    bool holdsSpectrum(const std::string& objectId, const QVariantList& counts) const;
    // The conditions recorded with the object's spectrum.
    std::optional<models::AcquisitionContext> acquisitionContext(const std::string& objectId) const;

private:
    Parts parts_;
    int methodCode_ = 3;
};

}  // namespace tyx::desktop
