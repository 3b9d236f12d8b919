import QtQuick
import "../common/values.js" as Values

// Saves, exports or copies the viewed image through the image handler and tells the outcome.
QtObject {
    id: runner

    property QtObject imageActions: null
    property var image: null
    // The view whose grab is written; it offers grabViewport(callback).
    property var view: null
    readonly property var methods: ({ save: "saveImage", export: "exportImage", copy: "copyImage" })

    signal notice(string message, bool isError)

    // The first call records a pending operation; the grabbed view goes to a path the image
    // handler reserved (it reads and deletes only those), and the second call delivers it.
    function run(action, request) {
        const method = runner.methods[action]
        if (method === undefined)
            return
        const copy = action === "copy"
        if (!Values.hasMethod(runner.imageActions, method)) {
            runner.notice("操作不可用：图像服务未就绪", true)
            return
        }
        if (runner.imageActions[method](request) !== true) {
            runner.notice(copy ? "复制失败" : "操作未接受", true)
            return
        }
        const image = runner.image || {}
        const hint = Values.text(image.imageAssetId) !== "" ? Values.text(image.imageAssetId)
                     : Values.text(image.id) !== "" ? Values.text(image.id) : action !== "" ? action : "image"
        const path = Values.hasMethod(runner.imageActions, "reserveTempImagePath") ? Values.text(runner.imageActions.reserveTempImagePath(hint)) : ""
        const noFrame = copy ? "当前无可抓取的图像帧（请等待视图加载）" : "已记录请求，但当前无图像帧可写入"
        if (path === "") {
            runner.notice(noFrame, false)
            return
        }
        const handler = runner.imageActions
        const scheduled = runner.view.grabViewport(function(result) {
            if (!result || !result.saveToFile(path)) {
                runner.notice("抓取图像帧失败", true)
                return
            }
            const delivered = handler[method](Object.assign({}, request, { tempPath: path })) === true
            const status = handler.imageOperationStatus || {}
            if (delivered) {
                if (copy) {
                    runner.notice("已复制图像到剪贴板", false)
                } else {
                    const output = Values.text(status.outputPath)
                    runner.notice((action === "save" ? "已保存到 " : "已导出到 ") + (output !== "" ? output : "默认目录"), false)
                }
            } else if (status.cancelled === true) {
                runner.notice("已取消导出", false)
            } else if (Values.text(status.error) !== "") {
                runner.notice(Values.text(status.error), true)
            } else {
                runner.notice(copy ? "复制失败" : "写入失败", true)
            }
        })
        if (!scheduled) {
            runner.notice(noFrame, false)
            return
        }
        runner.notice(action === "save" ? "正在保存图像…" : action === "export" ? "正在准备导出…" : "正在复制图像…", false)
    }
}
