.pragma library

// The one rule for line series texts, shared by the spectrum chart, the analysis page and its
// tables: "Kalpha2" reads "K-α2", "Kα" reads "K-α", anything else stays as it is.

const greekByName = { alpha: "α", beta: "β", gamma: "γ" }

function format(line) {
    const original = line === undefined || line === null ? "" : String(line)
    const text = original.trim()
    const named = /^([KLM])(alpha|beta|gamma)(\d*)$/i.exec(text)
    if (named)
        return named[1].toUpperCase() + "-" + greekByName[named[2].toLowerCase()] + named[3]
    const greek = /^([KLM])([αβγ])(\d*)$/i.exec(text)
    if (greek)
        return greek[1].toUpperCase() + "-" + greek[2] + greek[3]
    return original
}
