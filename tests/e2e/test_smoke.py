def test_round_trip(ctx):
    app = ctx.launch()
    print(app.driver.execute_script("return [innerWidth, innerHeight, location.href]"))
    print(app.call("list_collections", {"dir": "/nonexistent"}))
    app.screenshot("smoke")
