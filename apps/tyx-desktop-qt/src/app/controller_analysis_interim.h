#pragma once

// Stand-ins for the analysis side's conversions until the analysis road lands beside the
// acquisition road; replaced by the analysis side's own declarations then.

#include <QVariantMap>
#include <string>

#include "tyx/models/acquisition_context.h"
#include "tyx/models/analysis_request.h"

namespace tyx::desktop {

int parseAnalysisMethod(const std::string& method);
void applyAdvancedTuningMap(models::AnalysisRequest& request, const QVariantMap& tuning);
QVariantMap acquisitionContextToVariantMap(const models::AcquisitionContext& context);

}  // namespace tyx::desktop
