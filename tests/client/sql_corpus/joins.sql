-- Joins the server's grammar takes reach it as written.
select d.name, s.id from dept d join (select 1) s(id) on s.id = d.id order by 1;
select d.name, s.x from dept d join lateral (select d.id * 2) s(x) on s.x > 0 order by 1;
select d.name, g.x, g.o from dept d join generate_series(1, 2) with ordinality g(x, o) on g.x = d.id order by 1;
select d.id, r.a, r.b from dept d join rows from (generate_series(1, 2), generate_series(1, 3)) as r(a, b) on r.a = d.id order by 1;
select d.name, s.name from dept d join staff s join proj p on p.id = s.id on s.dept_id = d.id order by 1, 2;
select d.name, s.name from dept d left join staff s using (id) order by 1;
select count(*) from dept, proj cross join staff;
select d.name from dept d join staff s on left(d.name, 1) = left(s.name, 1) order by 1;
select x.name from (dept d join staff s on s.dept_id = d.id) x order by 1;
