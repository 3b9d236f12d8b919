.pragma library
.import "../common/values.js" as Values

// The names, ids and colours the images page gives new regions, by shape and kind.

const palettes = {
    point: ["#22C55E", "#16A34A", "#4ADE80", "#15803D", "#86EFAC", "#10B981"],
    line: ["#A855F7", "#7C3AED", "#C084FC", "#6D28D9", "#D8B4FE", "#8B5CF6"],
    box: ["#FACC15", "#EAB308", "#FDE047", "#CA8A04", "#FEF08A", "#F59E0B"]
}

function idPrefix(shape, kind) {
    if (kind === "annotation") return "annotation"
    if (kind === "measurement") return "measure"
    return shape
}
function namePrefix(shape, kind) {
    if (kind === "annotation") return "标注"
    if (kind === "measurement") return "测量"
    return shape === "point" ? "点" : shape === "line" ? "线" : "区域"
}
function colourFor(shape, kind, index) {
    if (kind === "annotation") return "#38BDF8"
    if (kind === "measurement") return "#F97316"
    const palette = palettes[shape] || palettes.box
    return palette[((index - 1) % 6 + 6) % 6]
}

function overlayIds(entry) {
    return [Values.text(entry.roiId), Values.text(entry.id), Values.text(entry.overlayId)].filter(s => s !== "")
}
function bucketOf(entry) {
    const kind = Values.text(entry.kind)
    if (kind === "annotation" || kind === "measurement")
        return kind
    const shape = Values.text(entry.shape) !== "" ? Values.text(entry.shape)
                  : (entry.geometry ? Values.text(entry.geometry.shape) : "")
    return shape === "point" || shape === "line" ? shape : "area"
}
